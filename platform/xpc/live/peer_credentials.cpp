/*
 * Reads the process and user identifiers of a connected socket's peer from the kernel, or gives
 * nothing when they cannot be had.
 */
#include "platform/xpc/live/peer_credentials.h"

#include <sys/socket.h>

namespace platform::xpc {

std::optional<PeerInfo> peerCredentials(int socket) {
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    // The call writes back the size it filled in, so a partial answer is not taken for a peer with
    // zeroed fields.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof(credentials))
        return std::nullopt;
    return PeerInfo{static_cast<std::int32_t>(credentials.pid), static_cast<std::uint32_t>(credentials.uid)};
}

}  // namespace platform::xpc
