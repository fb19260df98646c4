// The envelope of the live XPC transport: what a frame carries from a client (a
// request) or from a service (greeting, reply, failure), read from the frame's
// CBOR body.
//
// Properties: what parses is exactly what the members say (id, reply flag, body,
// reason), and writing it again gives a value that parses to the same thing.
#include <variant>

#include "fuzz/fuzz_check.h"
#include "platform/live/io/frame_codec.h"
#include "platform/xpc/live/envelope.h"

namespace {

using platform::live::FrameCodec;
using platform::xpc::Envelope;
using Json = nlohmann::json;

bool same(const Json& a, const Json& b) { return Json::to_cbor(a) == Json::to_cbor(b); }

void checkRequest(const Json& value) {
    const auto request = Envelope::parseRequest(value);
    if (!request) return;
    VANDREL_FUZZ_CHECK(value.at("id").is_number_unsigned() && value.at("id").get<std::uint64_t>() == request->id);
    VANDREL_FUZZ_CHECK(value.at("reply").is_boolean() && value.at("reply").get<bool>() == request->wantsReply);
    VANDREL_FUZZ_CHECK(same(value.at("body"), request->body));

    const auto again = Envelope::parseRequest(Envelope::request(request->id, request->wantsReply, request->body));
    VANDREL_FUZZ_CHECK(again && again->id == request->id && again->wantsReply == request->wantsReply &&
                       same(again->body, request->body));
}

void checkAnswer(const Json& value) {
    const auto answer = Envelope::parseAnswer(value);
    if (!answer) return;
    if (std::holds_alternative<Envelope::Greeting>(*answer)) {
        VANDREL_FUZZ_CHECK(value.at("hello") == true);
        const auto again = Envelope::parseAnswer(Envelope::greeting());
        VANDREL_FUZZ_CHECK(again && std::holds_alternative<Envelope::Greeting>(*again));
    } else if (const auto* reply = std::get_if<Envelope::Reply>(&*answer)) {
        VANDREL_FUZZ_CHECK(!value.contains("hello") && value.at("id") == reply->id && same(value.at("body"), reply->body));
        const auto again = Envelope::parseAnswer(Envelope::reply(reply->id, reply->body));
        const auto* replyAgain = again ? std::get_if<Envelope::Reply>(&*again) : nullptr;
        VANDREL_FUZZ_CHECK(replyAgain && replyAgain->id == reply->id && same(replyAgain->body, reply->body));
    } else {
        const auto& failure = std::get<Envelope::Failure>(*answer);
        VANDREL_FUZZ_CHECK(!value.contains("hello") && !value.contains("body") && value.at("id") == failure.id &&
                           value.at("error") == failure.reason);
        const auto again = Envelope::parseAnswer(Envelope::failure(failure.id, failure.reason));
        const auto* failureAgain = again ? std::get_if<Envelope::Failure>(&*again) : nullptr;
        VANDREL_FUZZ_CHECK(failureAgain && failureAgain->id == failure.id && failureAgain->reason == failure.reason);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = FrameCodec::decode(fuzz::bytesOf(data, size));
    if (!value) return 0;
    checkRequest(*value);
    checkAnswer(*value);
    return 0;
}
