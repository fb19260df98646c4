/*
 * Builds and reads the CBOR maps that client and service exchange. The writers share one path:
 * `FrameCodec::frameOf` runs a lambda that puts down a map head and then its fields. The readers
 * share another: `withFieldsOf` parses the body into a per-thread vector, and a lambda picks
 * fields by key and moves the message out into the result. A required field that is missing or of
 * the wrong type yields an empty optional.
 */
#include "platform/xpc/live/envelope.h"

#include "platform/xpc/message_cbor.h"

namespace platform::xpc {
namespace {

using live::FrameCodec;

// Calls `use` with the fields a frame's body holds, read into a vector the calling
// thread keeps for them and empties when `use` returns (its room is given back
// after a large map); nothing when the body is not one well-formed map.
template <typename Use>
auto withFieldsOf(std::span<const std::uint8_t> frameBody, Use use) {
    constexpr std::size_t kKeptFields = 8;
    // Each lambda type gets its own instance of this vector, so requests and answers do not share
    // one. What `use` returns must own its data, since the fields are emptied right after.
    thread_local Message::Object fields;
    // A destructor does the emptying, so that it also happens when the body is malformed or `use`
    // throws.
    struct Emptied {
        ~Emptied() {
            fields.clear();
            if (fields.capacity() > kKeptFields) Message::Object().swap(fields);
        }
    } emptied;
    return MessageCbor::readFields(frameBody, FrameCodec::kMaxDepth, fields) ? use(fields) : std::nullopt;
}

// The value of the last field named `key`, as an object keeps it.
Message* lastOf(Message::Object& fields, std::string_view key) {
    for (auto it = fields.rbegin(); it != fields.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

std::optional<std::uint64_t> idOf(Message::Object& fields) {
    const auto* id = lastOf(fields, "id");
    return id ? id->asUint64() : std::nullopt;
}

// Writes `value` as the field `key`; fields go in key order.
template <typename Value>
void field(std::string_view key, const Value& value, std::vector<std::uint8_t>& out) {
    MessageCbor::writeText(key, out);
    if constexpr (std::is_same_v<Value, std::string_view>) MessageCbor::writeText(value, out);
    else MessageCbor::write(value, out);
}

}  // namespace

std::optional<Envelope::FrameView> Envelope::request(std::uint64_t id, bool wantsReply, const Message& body) {
    return FrameCodec::frameOf([&](std::vector<std::uint8_t>& out) {
        // The head announces the number of pairs, so it must match the `field` calls that follow:
        // three here, two for a reply, one for a greeting.
        MessageCbor::writeMapHead(3, out);
        field("body", body, out);
        field("id", Message(id), out);
        field("reply", Message(wantsReply), out);
    });
}

Envelope::FrameView Envelope::greeting() {
    return *FrameCodec::frameOf([](std::vector<std::uint8_t>& out) {
        MessageCbor::writeMapHead(1, out);
        field("hello", Message(true), out);
    });
}

std::optional<Envelope::FrameView> Envelope::reply(std::uint64_t id, const Message& body) {
    return FrameCodec::frameOf([&](std::vector<std::uint8_t>& out) {
        MessageCbor::writeMapHead(2, out);
        field("body", body, out);
        field("id", Message(id), out);
    });
}

std::optional<Envelope::FrameView> Envelope::failure(std::uint64_t id, std::string_view reason) {
    return FrameCodec::frameOf([&](std::vector<std::uint8_t>& out) {
        MessageCbor::writeMapHead(2, out);
        field("error", reason, out);
        field("id", Message(id), out);
    });
}

std::optional<Envelope::Request> Envelope::readRequest(std::span<const std::uint8_t> frameBody) {
    return withFieldsOf(frameBody, [](Message::Object& fields) -> std::optional<Request> {
        const auto id = idOf(fields);
        const auto* wantsReply = lastOf(fields, "reply");
        auto* body = lastOf(fields, "body");
        // asBoolean() gives an optional, tested here for presence: "reply": false passes as a
        // request that wants no reply, while a value that is not a boolean rejects the frame.
        if (!id || !wantsReply || !wantsReply->asBoolean() || !body) return std::nullopt;
        return Request{*id, *wantsReply->asBoolean(), std::move(*body)};
    });
}

std::optional<Envelope::Answer> Envelope::readAnswer(std::span<const std::uint8_t> frameBody) {
    return withFieldsOf(frameBody, [](Message::Object& fields) -> std::optional<Answer> {
        // Looked for first, so a map with "hello" is a greeting or nothing, whatever else it
        // holds.
        if (const auto* hello = lastOf(fields, "hello")) {
            if (hello->asBoolean() == true) return Greeting{};
            return std::nullopt;
        }
        const auto id = idOf(fields);
        if (!id) return std::nullopt;
        // A map with both "body" and "error" reads as a reply.
        if (auto* body = lastOf(fields, "body")) return Reply{*id, std::move(*body)};
        if (const auto* reason = lastOf(fields, "error"); reason && reason->asString())
            return Failure{*id, *reason->asString()};
        return std::nullopt;
    });
}

}  // namespace platform::xpc
