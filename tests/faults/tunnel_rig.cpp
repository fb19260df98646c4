/*
 * Starts the host in the temporary root with the rogue mode in its environment, then follows it
 * from outside, through its child processes and the root's journal.
 */
#include "tests/faults/tunnel_rig.h"

#include <filesystem>

namespace faults {

std::unique_ptr<e2e_tunnel::HostProcess> TunnelRig::startHost() const {
    e2e_tunnel::HostProcess::Options options;
    options.environment = {"VANDREL_ROGUE_PROVIDER=" + mode_};
    options.errorFile = root_.path("/var/log/host-stderr.log");
    // The folder has to be there before the host starts, since its stderr goes to a file in it.
    std::filesystem::create_directories(root_.path("/var/log"));
    return std::make_unique<e2e_tunnel::HostProcess>(
        std::string(VANDREL_ROGUE_TUNNEL_BUNDLE_DIR) + "/Contents/MacOS/vandrel-host", root_.path(), options);
}

std::optional<pid_t> TunnelRig::providerOf(const e2e_tunnel::HostProcess& host) {
    const auto children = host.children();
    if (children.size() != 1) return std::nullopt;
    return children.front();
}

int TunnelRig::journaled(const std::string& kind) const {
    int count = 0;
    for (const auto& entry : root_.journal())
        if (entry.is_object() && entry.value("method", "") == kind) ++count;
    return count;
}

}  // namespace faults
