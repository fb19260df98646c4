#pragma once
// The peer whose message an exported handler is serving, like a connection's
// `processIdentifier` read from within an exported method: set by the listener
// around each call of the exported handler, on that handler's thread, and read
// by the exported object before it leaves the call (to check, say, that a process
// id a peer hands over is its own). Nothing outside such a call.
#include <optional>

#include "platform/xpc/xpc.h"

namespace platform::xpc {

std::optional<PeerInfo> currentPeer();

// Makes `peer` the current peer of this thread while it lives.
class CurrentPeerScope {
public:
    explicit CurrentPeerScope(PeerInfo peer);
    ~CurrentPeerScope();
    CurrentPeerScope(const CurrentPeerScope&) = delete;
    CurrentPeerScope& operator=(const CurrentPeerScope&) = delete;

private:
    std::optional<PeerInfo> previous_;
};

}  // namespace platform::xpc
