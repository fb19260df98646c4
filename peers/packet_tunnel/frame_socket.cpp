/*
 * Moves one JSON frame at a time over the link, a fixed-size header first and then the body whose
 * length that header gives.
 */
#include "peers/packet_tunnel/frame_socket.h"

#include <cstdint>
#include <vector>

#include "platform/live/io/frame_codec.h"
#include "platform/live/io/posix_io.h"

namespace peers::packet_tunnel {
using platform::live::FrameCodec;

std::optional<nlohmann::json> FrameSocket::read() {
    FrameCodec::Header header{};
    if (!platform::live::readAll(fd_, header.data(), header.size()).complete()) return std::nullopt;
    const auto length = FrameCodec::bodyLength(header);
    // The length is checked before the body is allocated, so a header the codec rejects never
    // sizes the buffer.
    if (!length) return std::nullopt;
    std::vector<std::uint8_t> body(*length);
    if (!platform::live::readAll(fd_, body.data(), body.size()).complete()) return std::nullopt;
    return FrameCodec::decode(body);
}

bool FrameSocket::write(const nlohmann::json& frame) {
    // Encoding comes first, so a frame that cannot be encoded puts no bytes on the link.
    const auto encoded = FrameCodec::encode(frame);
    if (!encoded) return false;
    // No SIGPIPE when the system has gone: the write fails instead.
    return platform::live::sendAll(fd_, encoded->data(), encoded->size()).complete();
}

}  // namespace peers::packet_tunnel
