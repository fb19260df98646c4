#include "platform/live/io/frame_codec.h"

#include "platform/live/io/cbor_reader.h"
#include "platform/xpc/message_cbor.h"

namespace platform::live {

using Json = nlohmann::json;

namespace {
// What the frame buffer of a thread keeps between frames; a larger frame's room
// is given back when the thread makes its next one.
constexpr std::size_t kKeptBufferBytes = 64 * 1024;

template <typename WriteBody>
std::optional<std::vector<std::uint8_t>> copiedFrame(WriteBody writeBody) {
    const auto frame = FrameCodec::frameOf(writeBody);
    if (!frame) return std::nullopt;
    return std::vector<std::uint8_t>(frame->begin(), frame->end());
}
}  // namespace

std::vector<std::uint8_t>& FrameCodec::emptiedThreadBuffer() {
    // Writers append a little at a time, so a new vector would be reallocated at
    // every doubling; the thread's buffer keeps its room.
    thread_local std::vector<std::uint8_t> buffer;
    if (buffer.capacity() > kKeptBufferBytes) std::vector<std::uint8_t>().swap(buffer);
    buffer.assign(kHeaderBytes, 0);
    return buffer;
}

std::optional<FrameCodec::FrameView> FrameCodec::sealed(std::vector<std::uint8_t>& buffer) {
    const std::size_t length = buffer.size() - kHeaderBytes;
    if (length > kMaxFrameBytes) return std::nullopt;
    for (std::size_t i = 0; i < kHeaderBytes; ++i)
        buffer[i] = static_cast<std::uint8_t>(length >> (8 * (kHeaderBytes - 1 - i)));
    return FrameView(buffer);
}

std::optional<std::vector<std::uint8_t>> FrameCodec::encode(const Json& value) {
    return copiedFrame([&](std::vector<std::uint8_t>& out) { Json::to_cbor(value, out); });
}

std::optional<std::vector<std::uint8_t>> FrameCodec::encode(const xpc::Message& value) {
    return copiedFrame([&](std::vector<std::uint8_t>& out) { xpc::MessageCbor::write(value, out); });
}

std::optional<std::size_t> FrameCodec::bodyLength(const Header& header) {
    std::size_t length = 0;
    for (auto byte : header) length = (length << 8) | byte;
    if (length == 0 || length > kMaxFrameBytes) return std::nullopt;
    return length;
}

std::optional<Json> FrameCodec::decode(std::span<const std::uint8_t> body) {
    return CborReader::read(body, kMaxDepth);
}

std::optional<xpc::Message> FrameCodec::decodeMessage(std::span<const std::uint8_t> body) {
    return xpc::MessageCbor::read(body, kMaxDepth);
}

}  // namespace platform::live
