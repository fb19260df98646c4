#include "platform/xpc/live/envelope.h"

namespace platform::xpc {
namespace {

std::optional<std::uint64_t> idOf(const Message& value) {
    const auto* id = value.find("id");
    return id ? id->asUint64() : std::nullopt;
}

// Every message is wrapped here, so its body is moved in (a braced list would
// copy it) and the fields come in key order, as an object keeps them.
template <typename... Fields>
Message envelopeOf(Fields&&... fields) {
    Message::Object object;
    object.reserve(sizeof...(fields));
    (object.push_back(std::forward<Fields>(fields)), ...);
    return Message::object(std::move(object));
}

using Field = Message::Field;

}  // namespace

Message Envelope::request(std::uint64_t id, bool wantsReply, Message body) {
    return envelopeOf(Field{"body", std::move(body)}, Field{"id", id}, Field{"reply", wantsReply});
}

Message Envelope::greeting() { return envelopeOf(Field{"hello", true}); }

Message Envelope::reply(std::uint64_t id, Message body) {
    return envelopeOf(Field{"body", std::move(body)}, Field{"id", id});
}

Message Envelope::failure(std::uint64_t id, std::string reason) {
    return envelopeOf(Field{"error", std::move(reason)}, Field{"id", id});
}

std::optional<Envelope::Request> Envelope::parseRequest(Message value) {
    const auto id = idOf(value);
    const auto* wantsReply = value.find("reply");
    auto* body = value.find("body");
    if (!id || !wantsReply || !wantsReply->asBoolean() || !body) return std::nullopt;
    return Request{*id, *wantsReply->asBoolean(), std::move(*body)};
}

std::optional<Envelope::Answer> Envelope::parseAnswer(Message value) {
    if (!value.isObject()) return std::nullopt;
    if (const auto* hello = value.find("hello")) {
        if (hello->asBoolean() == true) return Greeting{};
        return std::nullopt;
    }
    const auto id = idOf(value);
    if (!id) return std::nullopt;
    if (auto* body = value.find("body")) return Reply{*id, std::move(*body)};
    if (const auto* reason = value.find("error"); reason && reason->asString())
        return Failure{*id, *reason->asString()};
    return std::nullopt;
}

}  // namespace platform::xpc
