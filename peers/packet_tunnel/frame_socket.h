#pragma once
// The provider's end of its link to the system, read and written blocking, one
// frame at a time (see provider_protocol.h and FrameCodec).
#include <optional>

#include <nlohmann/json.hpp>

namespace peers::packet_tunnel {

class FrameSocket {
public:
    explicit FrameSocket(int fd) : fd_(fd) {}

    // The next frame; nothing at the end of the link, on an error, or for a frame
    // that is too long or does not decode (the link is then of no further use).
    std::optional<nlohmann::json> read();
    // False when the frame could not be written whole.
    bool write(const nlohmann::json& frame);

private:
    int fd_;
};

}  // namespace peers::packet_tunnel
