#pragma once
// The connection of one saved configuration: its tunnel is a provider program that
// this process runs (see ProviderLink), so the status is this process's view.
//
// Status: while no provider runs, disconnected for a saved configuration and
// invalid for one that was never saved. A start that the system accepts makes it
// connecting at once; from then on it follows what the provider reports, and it is
// disconnected when the provider ends. A stop makes it disconnecting at once. Every
// change is posted to the default notification centre with this session as object.
//
// A start is refused when the configuration is not in the store or is disabled
// there, or when the provider cannot be started; a start while a provider runs and
// is not stopping is accepted and leaves it running. A start while one is stopping
// starts a new provider and leaves the old one to end by itself.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/network_extension/network_extension.h"

namespace platform::network_extension {

class LiveNetworkExtension;
class ProviderLink;

class LiveTunnelSession : public TunnelProviderSession, public std::enable_shared_from_this<LiveTunnelSession> {
public:
    LiveTunnelSession(std::string identifier, std::weak_ptr<LiveNetworkExtension> extension);

    VPNStatus status() const override;
    std::optional<Error> startVPNTunnel(const StartOptions& options) override;
    void stopVPNTunnel() override;
    std::optional<Error> sendProviderMessage(const Bytes& message,
                                             std::function<void(std::optional<Bytes>)> responseHandler) override;
    std::shared_ptr<TunnelProviderManager> manager() const override;

private:
    // From the socket thread, for the provider of start number `generation`.
    void providerReported(std::uint64_t generation, VPNStatus status);
    void providerEnded(std::uint64_t generation);
    // With `mutex_` held: sets the status of the running provider and posts a change.
    void changeStatus(VPNStatus status);

    const std::string identifier_;
    const std::weak_ptr<LiveNetworkExtension> extension_;
    mutable std::mutex mutex_;
    std::shared_ptr<ProviderLink> provider_;
    std::uint64_t generation_ = 0;
    VPNStatus status_ = VPNStatus::Disconnected;  // while `provider_` is set
    bool stopping_ = false;
};

}  // namespace platform::network_extension
