/*
 * Holds the settings of managers and protocols in memory and passes loading, saving and connecting
 * on to the installed runtime. Each object guards its fields with its own mutex, locked for one
 * property at a time, so reading several properties does not give a single consistent snapshot.
 */
#include "platform/network_extension/network_extension.h"

#include "platform/seam_access.h"

namespace platform::network_extension {
namespace {
// Looked up again at each use, so no reference to a runtime is kept between calls.
Runtime& runtime() { return internal::require(current().networkExtension, "network_extension"); }
}  // namespace

std::optional<std::string> TunnelProviderProtocol::serverAddress() const {
    std::lock_guard lock(mutex_);
    return serverAddress_;
}
void TunnelProviderProtocol::setServerAddress(std::optional<std::string> address) {
    std::lock_guard lock(mutex_);
    serverAddress_ = std::move(address);
}
bool TunnelProviderProtocol::disconnectOnSleep() const {
    std::lock_guard lock(mutex_);
    return disconnectOnSleep_;
}
void TunnelProviderProtocol::setDisconnectOnSleep(bool value) {
    std::lock_guard lock(mutex_);
    disconnectOnSleep_ = value;
}

std::shared_ptr<TunnelProviderManager> TunnelProviderManager::create() {
    return std::make_shared<TunnelProviderManager>(runtime().newIdentifier());
}

void TunnelProviderManager::loadAllFromPreferences(LoadCompletion completion) { runtime().loadAll(std::move(completion)); }

// Hands out the manager's own protocol object, not a copy: a new server address set on it shows in
// the manager without another call to the setter.
std::shared_ptr<TunnelProviderProtocol> TunnelProviderManager::protocolConfiguration() const {
    std::lock_guard lock(mutex_);
    return protocol_;
}
void TunnelProviderManager::setProtocolConfiguration(std::shared_ptr<TunnelProviderProtocol> protocol) {
    std::lock_guard lock(mutex_);
    protocol_ = std::move(protocol);
}
bool TunnelProviderManager::isEnabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}
void TunnelProviderManager::setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}
std::optional<std::string> TunnelProviderManager::localizedDescription() const {
    std::lock_guard lock(mutex_);
    return localizedDescription_;
}
void TunnelProviderManager::setLocalizedDescription(std::optional<std::string> description) {
    std::lock_guard lock(mutex_);
    localizedDescription_ = std::move(description);
}

// The manager must be owned by a shared_ptr, as `create` arranges; otherwise `shared_from_this`
// throws.
void TunnelProviderManager::saveToPreferences(SaveCompletion completion) {
    runtime().save(shared_from_this(), std::move(completion));
}

std::shared_ptr<TunnelProviderSession> TunnelProviderManager::connection() {
    return runtime().connection(shared_from_this());
}

}  // namespace platform::network_extension
