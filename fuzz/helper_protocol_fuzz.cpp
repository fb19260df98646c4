// The helper protocol's messages, as they come out of a frame: requests read by the
// helper's export against the protocol's table, and replies read by the host's
// proxy against each message's reply shape.
//
// Properties: a request is handled exactly when it is well formed, and then the one
// call made carries arguments that, written again, give the very message read
// (reading is strict: nothing dropped, nothing added); a refused request calls
// nothing and replies nothing. A reply read for a message writes back to the same
// object.
#include <optional>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "helper_client/helper_export.h"
#include "helper_client/helper_protocol_table.h"
#include "helper_client/protocol_forwarder.h"
#include "platform/live/io/frame_codec.h"

namespace {

using platform::live::FrameCodec;
using platform::xpc::Message;
namespace protocol = helper_client::protocol;

// Every call it gets, as the request that would carry it.
class RecordingHelper : public helper_client::ProtocolForwarder<RecordingHelper> {
public:
    std::vector<Message> calls;

    template <typename Method, typename... Args>
    void call(const Method& method, typename Method::Block, const Args&... args) {
        calls.push_back(method.request(args...));
    }
};

void checkRequest(const Message& message) {
    auto helper = std::make_shared<RecordingHelper>();
    const helper_client::HelperExport exported(helper);
    int replies = 0;
    const bool handled = exported.handle(message, [&](Message) { ++replies; });
    VANDREL_FUZZ_CHECK(replies == 0);  // the recording helper never calls its blocks
    if (!handled) {
        VANDREL_FUZZ_CHECK(helper->calls.empty());
        return;
    }
    VANDREL_FUZZ_CHECK(helper->calls.size() == 1);
    VANDREL_FUZZ_CHECK(helper->calls.front() == message);
}

void checkReplies(const Message& message) {
    protocol::forEachMethod([&](const auto& method) {
        if constexpr (std::decay_t<decltype(method)>::kHasReply) {
            const auto read = method.readReply(message);
            if (!read.isWellFormed()) return;
            const auto written = std::apply([&](const auto&... values) { return method.replyMessage(values...); },
                                            read.values());
            VANDREL_FUZZ_CHECK(written == message);
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto message = FrameCodec::decodeMessage(fuzz::bytesOf(data, size));
    if (!message) return 0;
    checkRequest(*message);
    checkReplies(*message);
    return 0;
}
