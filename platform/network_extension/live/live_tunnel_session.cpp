/*
 * Follows one configuration's tunnel through its starts and stops and posts each change of status.
 * A start launches a provider link and numbers it; the link's events come back with that number,
 * and those of an earlier start are dropped. `provider_`, `stopping_` and `status_` change
 * together under `mutex_`, and `status_` counts just while `provider_` is set. Without a provider,
 * the runtime's record of saved configurations gives the status.
 */
#include "platform/network_extension/live/live_tunnel_session.h"

#include "platform/foundation/notification_center.h"
#include "platform/network_extension/live/live_network_extension.h"
#include "platform/network_extension/live/provider_link.h"
#include "platform/network_extension/live/vpn_error.h"

namespace platform::network_extension {
namespace {
Error systemGone() { return vpnError(VPNErrorCode::ConnectionFailed, "The network extension is gone."); }
}  // namespace

LiveTunnelSession::LiveTunnelSession(std::string identifier, std::weak_ptr<LiveNetworkExtension> extension)
    : identifier_(std::move(identifier)), extension_(std::move(extension)) {}

VPNStatus LiveTunnelSession::status() const {
    {
        std::lock_guard lock(mutex_);
        if (provider_) return status_;
    }
    // The session's lock has been let go by now; `isSaved` takes the runtime's own. A runtime that
    // is gone reads as invalid.
    auto extension = extension_.lock();
    return extension && extension->isSaved(identifier_) ? VPNStatus::Disconnected : VPNStatus::Invalid;
}

std::optional<Error> LiveTunnelSession::startVPNTunnel(const StartOptions& options) {
    auto extension = extension_.lock();
    if (!extension) return systemGone();
    // Asked before locking, because it reads the store from disk and would otherwise hold up
    // `status` and the provider's events.
    if (auto refusal = extension->startRefusal(identifier_)) return refusal;

    std::lock_guard lock(mutex_);
    if (provider_ && !stopping_) return std::nullopt;  // the running tunnel goes on
    // Marks the events of this start. If start 1 is stopping when start 2 is made, a late end of 1
    // arrives with 1 while `generation_` is 2, and is ignored.
    const auto generation = ++generation_;
    // The session owns the link and the link owns these callbacks, so a shared pointer in them
    // would be a cycle.
    std::weak_ptr<LiveTunnelSession> weak = shared_from_this();
    ProviderLink::Events events{
        [weak, generation](VPNStatus status) {
            if (auto self = weak.lock()) self->providerReported(generation, status);
        },
        [weak, generation] {
            if (auto self = weak.lock()) self->providerEnded(generation);
        }};
    std::optional<Error> error;
    // Called with `mutex_` held: a report that arrives at once waits until `provider_` is set.
    // Without the lock it could find no provider and be dropped.
    auto provider = ProviderLink::start(extension->io(), extension->providerExecutable(), options,
                                        extension->queue(), std::move(events), error);
    if (!provider) return error;
    // A provider still stopping is left to end by itself; it reports no more.
    provider_ = std::move(provider);
    stopping_ = false;
    // Sets the starting point without posting, so that the step to connecting counts as a change
    // whatever the previous provider left behind.
    status_ = VPNStatus::Disconnected;
    changeStatus(VPNStatus::Connecting);
    return std::nullopt;
}

void LiveTunnelSession::stopVPNTunnel() {
    std::lock_guard lock(mutex_);
    if (!provider_ || stopping_) return;
    stopping_ = true;
    changeStatus(VPNStatus::Disconnecting);
    provider_->stop();
}

std::optional<Error> LiveTunnelSession::sendProviderMessage(const Bytes& message,
                                                            std::function<void(std::optional<Bytes>)> responseHandler) {
    // The copy keeps the link alive while the message is sent outside the lock, even if the
    // provider ends meanwhile. A stopping tunnel leaves it empty and the message is refused.
    std::shared_ptr<ProviderLink> provider;
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) provider = provider_;
    }
    if (!provider) return vpnError(VPNErrorCode::ConnectionFailed, "The tunnel is not running.");
    if (!provider->send(message, std::move(responseHandler)))
        return vpnError(VPNErrorCode::ConnectionFailed, "The message cannot be sent to the provider.");
    return std::nullopt;
}

std::shared_ptr<TunnelProviderManager> LiveTunnelSession::manager() const {
    auto extension = extension_.lock();
    return extension ? extension->savedManager(identifier_) : nullptr;
}

void LiveTunnelSession::providerReported(std::uint64_t generation, VPNStatus status) {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || !provider_) return;
    // A provider that announces its own end counts as stopping, so a start made from here on
    // launches a new one instead of relying on it.
    if (status == VPNStatus::Disconnecting || status == VPNStatus::Disconnected) stopping_ = true;
    changeStatus(status);
}

void LiveTunnelSession::providerEnded(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || !provider_) return;
    // Posts nothing if the provider had already reported that it is disconnected. Once `provider_`
    // is reset, `status` asks the runtime again.
    changeStatus(VPNStatus::Disconnected);
    provider_.reset();
    stopping_ = false;
}

void LiveTunnelSession::changeStatus(VPNStatus status) {
    if (status == status_) return;
    status_ = status;
    // Posted under the lock, so that observers learn of changes in the order they
    // happened; delivery is asynchronous, so nothing runs in here.
    foundation::NotificationCenter::defaultCenter().post(
        {kVPNStatusDidChangeNotification, std::shared_ptr<TunnelProviderSession>(shared_from_this())});
}

}  // namespace platform::network_extension
