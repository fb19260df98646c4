#pragma once
// Packet-tunnel mode in a temporary system root: a copy of VandrelTunnel.app whose
// provider is the rogue one, told how to misbehave through the environment the
// host hands on to it. The provider is the host's child; what it was sent is in
// its journal.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/e2e_tunnel/host_process.h"
#include "tests/e2e_tunnel/temporary_root.h"

namespace faults {

class TunnelRig {
public:
    // `providerMode`: one of the rogue provider's modes ("deaf", "slow-start", ...).
    explicit TunnelRig(std::string providerMode) : mode_(std::move(providerMode)) {}

    std::unique_ptr<e2e_tunnel::HostProcess> startHost() const;

    const std::string& rootPath() const { return root_.path(); }
    // The host's one provider; nothing when it runs none, or more than one.
    static std::optional<pid_t> providerOf(const e2e_tunnel::HostProcess& host);
    // How many frames of `kind` ("start", "message", "stop") the providers journaled.
    int journaled(const std::string& kind) const;

private:
    std::string mode_;
    e2e_tunnel::TemporaryRoot root_;
};

}  // namespace faults
