#include "peers/packet_tunnel/frame_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/live/io/frame_codec.h"

namespace peers::packet_tunnel {
using platform::live::FrameCodec;

std::optional<nlohmann::json> FrameSocket::read() {
    FrameCodec::Header header{};
    if (!readExactly(header.data(), header.size())) return std::nullopt;
    const auto length = FrameCodec::bodyLength(header);
    if (!length) return std::nullopt;
    std::vector<std::uint8_t> body(*length);
    if (!readExactly(body.data(), body.size())) return std::nullopt;
    return FrameCodec::decode(body);
}

bool FrameSocket::write(const nlohmann::json& frame) {
    const auto encoded = FrameCodec::encode(frame);
    if (!encoded) return false;
    std::size_t done = 0;
    while (done < encoded->size()) {
        // No SIGPIPE when the system has gone: the write fails instead.
        const ssize_t n = ::send(fd_, encoded->data() + done, encoded->size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool FrameSocket::readExactly(void* buffer, std::size_t length) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd_, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace peers::packet_tunnel
