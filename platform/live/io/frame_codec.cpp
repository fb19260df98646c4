#include "platform/live/io/frame_codec.h"

#include "platform/live/io/cbor_reader.h"
#include "platform/live/io/cbor_writer.h"

namespace platform::live {

using Json = nlohmann::json;

namespace {

// What the encoding buffer of a thread keeps between frames; a larger frame's
// room is given back after it.
constexpr std::size_t kKeptScratchBytes = 64 * 1024;

// The frame `writeBody` appends to a buffer.
template <typename WriteBody>
std::optional<std::vector<std::uint8_t>> frameOf(WriteBody writeBody) {
    // Writers append a little at a time, so a new vector would be reallocated at
    // every doubling; the thread's buffer keeps its room, and the frame is copied
    // out of it at its size.
    thread_local std::vector<std::uint8_t> scratch;
    scratch.assign(FrameCodec::kHeaderBytes, 0);
    writeBody(scratch);
    const std::size_t length = scratch.size() - FrameCodec::kHeaderBytes;
    std::optional<std::vector<std::uint8_t>> frame;
    if (length <= FrameCodec::kMaxFrameBytes) {
        for (std::size_t i = 0; i < FrameCodec::kHeaderBytes; ++i)
            scratch[i] = static_cast<std::uint8_t>(length >> (8 * (FrameCodec::kHeaderBytes - 1 - i)));
        frame.emplace(scratch.begin(), scratch.end());
    }
    if (scratch.capacity() > kKeptScratchBytes) std::vector<std::uint8_t>().swap(scratch);
    return frame;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> FrameCodec::encode(const Json& value) {
    return frameOf([&](std::vector<std::uint8_t>& out) { Json::to_cbor(value, out); });
}

std::optional<std::vector<std::uint8_t>> FrameCodec::encode(const xpc::Message& value) {
    return frameOf([&](std::vector<std::uint8_t>& out) { CborWriter::write(value, out); });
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
    return CborReader::readMessage(body, kMaxDepth);
}

}  // namespace platform::live
