#pragma once
// Who may talk to the helper: root, the user who installed it, and the user the
// helper itself runs as (root when installed; in a test root, a user who could
// control the helper anyway). Everyone else is refused before any message is read.
#include <cstdint>
#include <optional>

#include "platform/xpc/xpc.h"

namespace peers::helper {

class PeerPolicy {
public:
    PeerPolicy(std::optional<std::uint32_t> installerUid, std::uint32_t helperUid);

    bool accepts(const platform::xpc::PeerInfo& peer) const;

private:
    std::optional<std::uint32_t> installerUid_;
    std::uint32_t helperUid_;
};

}  // namespace peers::helper
