// The envelope of the live XPC transport: what a frame carries from a client (a
// request) or from a service (greeting, reply, failure), read straight from the
// frame's CBOR body.
//
// Properties: an envelope is read exactly when the body, read whole as a message,
// is an object of that shape, and then holds exactly what that object's fields
// say (id, reply flag, body, reason; of a field given twice, the later); writing
// its frame again reads back the same.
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

// The body of a frame the envelope wrote.
std::span<const std::uint8_t> bodyOf(std::optional<FrameCodec::FrameView> frame) {
    VANDREL_FUZZ_CHECK(frame.has_value());
    return frame->subspan(FrameCodec::kHeaderBytes);
}

void checkRequest(const Message& value, const std::optional<Envelope::Request>& request) {
    const auto* id = value.find("id");
    const auto* wantsReply = value.find("reply");
    const auto* body = value.find("body");
    const bool shaped = id && id->asUint64() && wantsReply && wantsReply->asBoolean() && body;
    VANDREL_FUZZ_CHECK(request.has_value() == shaped);
    if (!request) return;
    VANDREL_FUZZ_CHECK(id->asUint64() == request->id && wantsReply->asBoolean() == request->wantsReply &&
                       same(*body, request->body));

    const auto again = Envelope::readRequest(bodyOf(Envelope::request(request->id, request->wantsReply, request->body)));
    VANDREL_FUZZ_CHECK(again && again->id == request->id && again->wantsReply == request->wantsReply &&
                       same(again->body, request->body));
}

void checkAnswer(const Message& value, const std::optional<Envelope::Answer>& answer) {
    if (const auto* hello = value.find("hello")) {
        VANDREL_FUZZ_CHECK(answer.has_value() == (hello->asBoolean() == true));
        if (!answer) return;
        VANDREL_FUZZ_CHECK(std::holds_alternative<Envelope::Greeting>(*answer));
        const auto again = Envelope::readAnswer(bodyOf(Envelope::greeting()));
        VANDREL_FUZZ_CHECK(again && std::holds_alternative<Envelope::Greeting>(*again));
        return;
    }
    const auto* id = value.find("id");
    const auto* body = value.find("body");
    const auto* reason = value.find("error");
    if (!id || !id->asUint64() || (!body && !(reason && reason->asString()))) {
        VANDREL_FUZZ_CHECK(!answer);
        return;
    }
    VANDREL_FUZZ_CHECK(answer.has_value());
    if (body) {
        const auto* reply = std::get_if<Envelope::Reply>(&*answer);
        VANDREL_FUZZ_CHECK(reply && reply->id == *id->asUint64() && same(reply->body, *body));
        const auto again = Envelope::readAnswer(bodyOf(Envelope::reply(reply->id, reply->body)));
        const auto* replyAgain = again ? std::get_if<Envelope::Reply>(&*again) : nullptr;
        VANDREL_FUZZ_CHECK(replyAgain && replyAgain->id == reply->id && same(replyAgain->body, reply->body));
        return;
    }
    const auto* failure = std::get_if<Envelope::Failure>(&*answer);
    VANDREL_FUZZ_CHECK(failure && failure->id == *id->asUint64() && failure->reason == *reason->asString());
    const auto again = Envelope::readAnswer(bodyOf(Envelope::failure(failure->id, failure->reason)));
    const auto* failureAgain = again ? std::get_if<Envelope::Failure>(&*again) : nullptr;
    VANDREL_FUZZ_CHECK(failureAgain && failureAgain->id == failure->id && failureAgain->reason == failure->reason);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = fuzz::bytesOf(data, size);
    const auto request = Envelope::readRequest(bytes);
    const auto answer = Envelope::readAnswer(bytes);
    const auto value = FrameCodec::decodeMessage(bytes);
    if (!value || !value->isObject()) {
        VANDREL_FUZZ_CHECK(!request && !answer);
        return 0;
    }
    checkRequest(*value, request);
    checkAnswer(*value, answer);
    return 0;
}
