/*
 * Keeps a current peer per thread; nested scopes save the previous one and restore it when they
 * end.
 */
#include "platform/xpc/current_peer.h"

namespace platform::xpc {
namespace {
thread_local std::optional<PeerInfo> current;
}  // namespace

std::optional<PeerInfo> currentPeer() { return current; }

CurrentPeerScope::CurrentPeerScope(PeerInfo peer) : previous_(current) { current = peer; }

CurrentPeerScope::~CurrentPeerScope() { current = previous_; }

}  // namespace platform::xpc
