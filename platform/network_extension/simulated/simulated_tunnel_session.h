/*
 * Tests and the host meet in this class: the host drives the overridden session calls, while tests
 * set the status and read back copies of the recorded requests. One mutex guards the status and
 * the records; the identifier and the store pointer are const and need no lock.
 */
#pragma once
// The connection of one simulated configuration: a status that the test sets, and
// a record of what the host asked of the tunnel.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/network_extension/network_extension.h"

namespace platform::network_extension {

class SimulatedNetworkExtension;

class SimulatedTunnelSession : public TunnelProviderSession {
public:
    SimulatedTunnelSession(std::string identifier, std::weak_ptr<SimulatedNetworkExtension> store);

    VPNStatus status() const override;
    std::optional<Error> startVPNTunnel(const StartOptions& options) override;
    void stopVPNTunnel() override;
    std::optional<Error> sendProviderMessage(const Bytes& message,
                                             std::function<void(std::optional<Bytes>)> responseHandler) override;
    std::shared_ptr<TunnelProviderManager> manager() const override;

    void setStatus(VPNStatus status);
    std::vector<StartOptions> startRequests() const;
    int stopCount() const;
    std::vector<Bytes> providerMessages() const;

private:
    const std::string identifier_;
    // Weak because the store owns its sessions through shared pointers; a strong pointer back
    // would keep both alive forever.
    const std::weak_ptr<SimulatedNetworkExtension> store_;
    mutable std::mutex mutex_;
    // Empty until setStatus is called, and not emptied again afterwards.
    std::optional<VPNStatus> status_;
    std::vector<StartOptions> startRequests_;
    int stops_ = 0;
    std::vector<Bytes> messages_;
};

}  // namespace platform::network_extension
