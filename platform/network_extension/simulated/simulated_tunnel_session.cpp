/*
 * Each request to the simulated connection is noted under the session's own mutex first, then
 * answered from the store, which is reached through a weak pointer and may be gone. The mutex is
 * released before the store is asked, so the two are not locked together here. Starting or
 * stopping changes no status; that happens only through setStatus.
 */
#include "platform/network_extension/simulated/simulated_tunnel_session.h"

#include "platform/network_extension/simulated/simulated_network_extension.h"

namespace platform::network_extension {
namespace {
Error storeGone() { return Error("SimulatedNetworkExtension", 1, "The preferences store is gone."); }
}  // namespace

SimulatedTunnelSession::SimulatedTunnelSession(std::string identifier, std::weak_ptr<SimulatedNetworkExtension> store)
    : identifier_(std::move(identifier)), store_(std::move(store)) {}

VPNStatus SimulatedTunnelSession::status() const {
    {
        std::lock_guard lock(mutex_);
        // A status once set wins over the store, even for a configuration that was never saved.
        if (status_) return *status_;
    }
    auto store = store_.lock();
    return store && store->isSaved(identifier_) ? VPNStatus::Disconnected : VPNStatus::Invalid;
}

std::optional<Error> SimulatedTunnelSession::startVPNTunnel(const StartOptions& options) {
    {
        std::lock_guard lock(mutex_);
        // Recorded before the store is asked, so a refused start is counted too.
        startRequests_.push_back(options);
    }
    auto store = store_.lock();
    if (!store) return storeGone();
    return store->startRefusal();
}

void SimulatedTunnelSession::stopVPNTunnel() {
    std::lock_guard lock(mutex_);
    ++stops_;
}

std::optional<Error> SimulatedTunnelSession::sendProviderMessage(
    const Bytes& message, std::function<void(std::optional<Bytes>)> responseHandler) {
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
    }
    auto store = store_.lock();
    if (!store) return storeGone();
    // Accepted without error, but the handler is dropped uncalled, so the host's own timeout has
    // to notice.
    if (store->providerIsSilent()) return std::nullopt;
    // The provider takes the message and answers without data.
    store->queue()->async([handler = std::move(responseHandler)] { handler(std::nullopt); });
    // No error means only that the message was taken; the answer arrives later on the store's
    // queue.
    return std::nullopt;
}

std::shared_ptr<TunnelProviderManager> SimulatedTunnelSession::manager() const {
    auto store = store_.lock();
    return store ? store->savedManager(identifier_) : nullptr;
}

void SimulatedTunnelSession::setStatus(VPNStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

std::vector<StartOptions> SimulatedTunnelSession::startRequests() const {
    std::lock_guard lock(mutex_);
    return startRequests_;
}

int SimulatedTunnelSession::stopCount() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

std::vector<Bytes> SimulatedTunnelSession::providerMessages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

}  // namespace platform::network_extension
