#include "platform/xpc/live/envelope.h"

#include "platform/live/io/cbor_writer.h"

namespace platform::xpc {
namespace {

using live::CborWriter;
using live::FrameCodec;

std::optional<std::uint64_t> idOf(const Message& value) {
    const auto* id = value.find("id");
    return id ? id->asUint64() : std::nullopt;
}

// Writes `value` as the field `key`; fields go in key order.
template <typename Value>
void field(std::string_view key, const Value& value, std::vector<std::uint8_t>& out) {
    CborWriter::writeText(key, out);
    if constexpr (std::is_same_v<Value, std::string_view>) CborWriter::writeText(value, out);
    else CborWriter::write(value, out);
}

}  // namespace

std::optional<Envelope::FrameView> Envelope::request(std::uint64_t id, bool wantsReply, const Message& body) {
    return FrameCodec::frameOf([&](std::vector<std::uint8_t>& out) {
        CborWriter::writeMapHead(3, out);
        field("body", body, out);
        field("id", Message(id), out);
        field("reply", Message(wantsReply), out);
    });
}

Envelope::FrameView Envelope::greeting() {
    return *FrameCodec::frameOf([](std::vector<std::uint8_t>& out) {
        CborWriter::writeMapHead(1, out);
        field("hello", Message(true), out);
    });
}

std::optional<Envelope::FrameView> Envelope::reply(std::uint64_t id, const Message& body) {
    return FrameCodec::frameOf([&](std::vector<std::uint8_t>& out) {
        CborWriter::writeMapHead(2, out);
        field("body", body, out);
        field("id", Message(id), out);
    });
}

std::optional<Envelope::FrameView> Envelope::failure(std::uint64_t id, std::string_view reason) {
    return FrameCodec::frameOf([&](std::vector<std::uint8_t>& out) {
        CborWriter::writeMapHead(2, out);
        field("error", reason, out);
        field("id", Message(id), out);
    });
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
