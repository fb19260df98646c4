#include "platform/live/io/frame_codec.h"

#include "platform/live/io/cbor_reader.h"

namespace platform::live {

using Json = nlohmann::json;

std::optional<std::vector<std::uint8_t>> FrameCodec::encode(const Json& value) {
    std::vector<std::uint8_t> frame(kHeaderBytes);
    Json::to_cbor(value, frame);
    const std::size_t length = frame.size() - kHeaderBytes;
    if (length > kMaxFrameBytes) return std::nullopt;
    for (std::size_t i = 0; i < kHeaderBytes; ++i)
        frame[i] = static_cast<std::uint8_t>(length >> (8 * (kHeaderBytes - 1 - i)));
    return frame;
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

}  // namespace platform::live
