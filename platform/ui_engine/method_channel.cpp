/*
 * Translates between method calls and the byte messages of a messenger, under one channel name.
 * Incoming bytes are decoded and handed to the handler with a result that encodes its answer;
 * outgoing calls take the reverse path.
 */
#include "platform/ui_engine/method_channel.h"

#include "platform/ui_engine/json_method_codec.h"

namespace platform::ui_engine {

MethodChannel::MethodChannel(std::string name, BinaryMessenger& messenger)
    : name_(std::move(name)), messenger_(messenger) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    // An empty handler unregisters the channel instead of wrapping a function that cannot be
    // called.
    if (!handler) {
        messenger_.setMessageHandler(name_, {});
        return;
    }
    messenger_.setMessageHandler(name_, [handler = std::move(handler)](const Bytes& message, BinaryReply reply) {
        // Made before decoding, so that a malformed message can still be answered through it.
        auto result = std::make_unique<MethodResult>(
            [reply](MethodReply r) { if (reply) reply(JsonMethodCodec::encodeReply(r)); });
        MethodCall call;
        try {
            call = JsonMethodCodec::decodeMethodCall(message);
        } catch (const CodecError&) {
            result->notImplemented();
            return;
        }
        handler(call, std::move(result));
    });
}

void MethodChannel::invokeMethod(const std::string& method, const Value& arguments,
                                 std::function<void(MethodReply)> onReply) {
    BinaryReply reply;
    if (onReply) {
        reply = [onReply = std::move(onReply)](const Bytes& bytes) {
            try {
                onReply(JsonMethodCodec::decodeReply(bytes));
            } catch (const CodecError& e) {
                // An undecodable answer reaches the caller as an error reply, not as an exception
                // inside the messenger.
                onReply(ErrorReply{"CODEC_ERROR", e.what(), std::nullopt});
            }
        };
    }
    // A call that cannot be encoded throws CodecError to the caller before anything is sent.
    messenger_.send(name_, JsonMethodCodec::encodeMethodCall(MethodCall{method, arguments}), std::move(reply));
}

}  // namespace platform::ui_engine
