// The envelope of the live XPC transport: what a frame carries from a client (a
// request) or from a service (greeting, reply, failure), read from the frame's
// CBOR body.
//
// Properties: what parses is exactly what the members say (id, reply flag, body,
// reason), and writing its frame again gives a value that parses to the same thing.
#include <variant>

#include "fuzz/fuzz_check.h"
#include "platform/live/io/frame_codec.h"
#include "platform/xpc/live/envelope.h"

namespace {

using platform::live::FrameCodec;
using platform::xpc::Envelope;
using platform::xpc::Message;

// Equal as values, NaN included: compared by their encoding.
bool same(const Message& a, const Message& b) { return FrameCodec::encode(a) == FrameCodec::encode(b); }
bool same(const Message* a, const Message& b) { return a && same(*a, b); }

// The value a frame written by the envelope carries.
Message carried(std::optional<FrameCodec::FrameView> frame) {
    VANDREL_FUZZ_CHECK(frame.has_value());
    auto value = FrameCodec::decodeMessage(frame->subspan(FrameCodec::kHeaderBytes));
    VANDREL_FUZZ_CHECK(value.has_value());
    return std::move(*value);
}

void checkRequest(const Message& value) {
    const auto request = Envelope::parseRequest(value);
    if (!request) return;
    VANDREL_FUZZ_CHECK(value.find("id")->asUint64() == request->id);
    VANDREL_FUZZ_CHECK(value.find("reply")->asBoolean() == request->wantsReply);
    VANDREL_FUZZ_CHECK(same(value.find("body"), request->body));

    const auto again = Envelope::parseRequest(carried(Envelope::request(request->id, request->wantsReply, request->body)));
    VANDREL_FUZZ_CHECK(again && again->id == request->id && again->wantsReply == request->wantsReply &&
                       same(again->body, request->body));
}

void checkAnswer(const Message& value) {
    const auto answer = Envelope::parseAnswer(value);
    if (!answer) return;
    if (std::holds_alternative<Envelope::Greeting>(*answer)) {
        VANDREL_FUZZ_CHECK(value.find("hello")->asBoolean() == true);
        const auto again = Envelope::parseAnswer(carried(Envelope::greeting()));
        VANDREL_FUZZ_CHECK(again && std::holds_alternative<Envelope::Greeting>(*again));
    } else if (const auto* reply = std::get_if<Envelope::Reply>(&*answer)) {
        VANDREL_FUZZ_CHECK(!value.contains("hello") && value.find("id")->asUint64() == reply->id &&
                           same(value.find("body"), reply->body));
        const auto again = Envelope::parseAnswer(carried(Envelope::reply(reply->id, reply->body)));
        const auto* replyAgain = again ? std::get_if<Envelope::Reply>(&*again) : nullptr;
        VANDREL_FUZZ_CHECK(replyAgain && replyAgain->id == reply->id && same(replyAgain->body, reply->body));
    } else {
        const auto& failure = std::get<Envelope::Failure>(*answer);
        VANDREL_FUZZ_CHECK(!value.contains("hello") && !value.contains("body") &&
                           value.find("id")->asUint64() == failure.id &&
                           *value.find("error") == Message(failure.reason));
        const auto again = Envelope::parseAnswer(carried(Envelope::failure(failure.id, failure.reason)));
        const auto* failureAgain = again ? std::get_if<Envelope::Failure>(&*again) : nullptr;
        VANDREL_FUZZ_CHECK(failureAgain && failureAgain->id == failure.id && failureAgain->reason == failure.reason);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = FrameCodec::decodeMessage(fuzz::bytesOf(data, size));
    if (!value) return 0;
    checkRequest(*value);
    checkAnswer(*value);
    return 0;
}
