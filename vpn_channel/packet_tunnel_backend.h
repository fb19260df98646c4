#pragma once
// The tunnel through the packet-tunnel provider: every call goes to the packet-tunnel
// controller, whose completions answer null whatever error they carry.
#include <memory>

#include "tunnel/vpn_manager.h"
#include "vpn_channel/tunnel_backend.h"

namespace vpn_channel {

class PacketTunnelBackend final : public TunnelBackend {
public:
    explicit PacketTunnelBackend(std::shared_ptr<tunnel::VPNManager> vpn) : vpn_(std::move(vpn)) {}

    Handoff access(RequestPtr request) override;
    Handoff init(const tunnel::TunnelSettings& settings, RequestPtr request) override;
    Handoff status(RequestPtr request) override;
    Handoff on(const tunnel::TunnelSettings& settings, RequestPtr request) override;
    Handoff off(RequestPtr request) override;
    Handoff setHive(const tunnel::TunnelSettings& settings, RequestPtr request) override;
    Handoff setToken(const tunnel::TunnelSettings& settings, RequestPtr request) override;
    Handoff setForce(const tunnel::TunnelSettings& settings, RequestPtr request) override;
    Handoff setRule(const tunnel::TunnelSettings& settings, RequestPtr request) override;
    // The system's VPN configuration stays as it is: nothing to wait for.
    void stopForTermination(std::shared_ptr<platform::dispatch::Semaphore> semaphore) override;

private:
    const std::shared_ptr<tunnel::VPNManager> vpn_;
};

}  // namespace vpn_channel
