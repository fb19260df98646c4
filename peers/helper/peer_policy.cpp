/*
 * Compares the peer's uid with the permitted ones; without an installerUid only root and the
 * helper's own user pass.
 */
#include "peers/helper/peer_policy.h"

namespace peers::helper {

PeerPolicy::PeerPolicy(std::optional<std::uint32_t> installerUid, std::uint32_t helperUid)
    : installerUid_(installerUid), helperUid_(helperUid) {}

bool PeerPolicy::accepts(const platform::xpc::PeerInfo& peer) const {
    const auto uid = peer.userIdentifier;
    return uid == 0 || uid == helperUid_ || (installerUid_ && uid == *installerUid_);
}

}  // namespace peers::helper
