#pragma once
// Who is at the other end of a connected Unix-domain socket, as the kernel
// recorded it (SO_PEERCRED): for an accepted socket the connecting process; for a
// connecting socket the process that made the socket listen.
#include <optional>

#include "platform/xpc/xpc.h"

namespace platform::xpc {

std::optional<PeerInfo> peerCredentials(int socket);

}  // namespace platform::xpc
