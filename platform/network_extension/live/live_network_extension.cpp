/*
 * Turns the stored configurations into manager objects and keeps one tunnel session per
 * identifier. Loads and saves go through one serial queue, do their file work without `mutex_`,
 * and take it afterwards to bring `saved_` in line with the store. Sessions call back here for the
 * socket thread, the queue and the right to start; that right is read from the store itself, while
 * `saved_` answers what this process last saw. Queued jobs hold a shared reference, so the object
 * must be owned by a shared pointer.
 */
#include "platform/network_extension/live/live_network_extension.h"

#include <array>
#include <cstdio>
#include <random>

#include "platform/foundation/bundle.h"
#include "platform/network_extension/live/live_tunnel_session.h"
#include "platform/network_extension/live/provider_protocol.h"
#include "platform/network_extension/live/vpn_error.h"

namespace platform::network_extension {
namespace {

// Takes a copy of the manager's values that later changes to the manager cannot reach. Without a
// protocol, `hasProtocol` is false and the two protocol fields keep their defaults.
StoredConfiguration describe(const TunnelProviderManager& manager) {
    StoredConfiguration stored;
    stored.identifier = manager.identifier();
    const auto protocol = manager.protocolConfiguration();
    stored.hasProtocol = protocol != nullptr;
    if (protocol) {
        stored.serverAddress = protocol->serverAddress();
        stored.disconnectOnSleep = protocol->disconnectOnSleep();
    }
    stored.enabled = manager.isEnabled();
    stored.localizedDescription = manager.localizedDescription();
    return stored;
}

// The inverse of `describe`. The manager is built afresh from copied values, so whoever receives
// it can change it without touching `saved_`.
std::shared_ptr<TunnelProviderManager> makeManager(const StoredConfiguration& stored) {
    auto manager = std::make_shared<TunnelProviderManager>(stored.identifier);
    if (stored.hasProtocol) {
        auto protocol = std::make_shared<TunnelProviderProtocol>();
        protocol->setServerAddress(stored.serverAddress);
        protocol->setDisconnectOnSleep(stored.disconnectOnSleep);
        manager->setProtocolConfiguration(std::move(protocol));
    }
    manager->setEnabled(stored.enabled);
    manager->setLocalizedDescription(stored.localizedDescription);
    return manager;
}

}  // namespace

LiveNetworkExtension::LiveNetworkExtension(std::string storePath)
    : store_(std::move(storePath)), io_(std::make_shared<live::IoThread>()) {}

// Stopped explicitly: provider links share ownership of the thread object, so letting go of `io_`
// alone need not end it.
LiveNetworkExtension::~LiveNetworkExtension() { io_->stop(); }

std::string LiveNetworkExtension::newIdentifier() {
    // A random (version 4) UUID: processes that share the store never pick the same.
    std::random_device random;
    std::array<unsigned char, 16> bytes{};
    for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
    // The high half of byte 6 carries the version and the low half stays random: 0xAB becomes
    // 0x0B, then 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    // The top two bits of byte 8 become binary 10, the UUID variant: 0xFF becomes 0x3F, then 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    // 32 hexadecimal digits, 4 hyphens and the terminating zero make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9],
                  bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

void LiveNetworkExtension::loadAll(TunnelProviderManager::LoadCompletion completion) {
    queue()->async([self = shared_from_this(), completion = std::move(completion)] {
        auto loaded = self->store_.load();
        // A failed load returns before `saved_` is touched, so the configurations known from
        // earlier loads and saves stay known.
        if (loaded.error) {
            completion({}, std::move(loaded.error));
            return;
        }
        {
            std::lock_guard lock(self->mutex_);
            // Cleared first, so that a configuration which has gone from the file is forgotten
            // here too.
            self->saved_.clear();
            for (const auto& stored : loaded.configurations) self->saved_[stored.identifier] = stored;
        }
        // Every load hands out new objects: a change to one is stored only by saving it.
        std::vector<std::shared_ptr<TunnelProviderManager>> managers;
        for (const auto& stored : loaded.configurations) managers.push_back(makeManager(stored));
        completion(std::move(managers), std::nullopt);
    });
}

void LiveNetworkExtension::save(std::shared_ptr<TunnelProviderManager> manager,
                                TunnelProviderManager::SaveCompletion completion) {
    // What is saved is the manager as it stands when the save is asked for.
    queue()->async([self = shared_from_this(), stored = describe(*manager), completion = std::move(completion)] {
        auto error = self->store_.save(stored);
        // Recorded once the file has been written: after a failed save, `isSaved` and
        // `savedManager` still answer with the earlier state.
        if (!error) {
            std::lock_guard lock(self->mutex_);
            self->saved_[stored.identifier] = stored;
        }
        completion(std::move(error));
    });
}

std::shared_ptr<TunnelProviderSession> LiveNetworkExtension::connection(
    const std::shared_ptr<TunnelProviderManager>& manager) {
    std::lock_guard lock(mutex_);
    // For a new identifier this inserts an empty pointer, and the reference lets the next line
    // fill it in place. The session gets a weak pointer back, since a shared one would make
    // runtime and session keep each other alive.
    auto& session = sessions_[manager->identifier()];
    if (!session) session = std::make_shared<LiveTunnelSession>(manager->identifier(), weak_from_this());
    return session;
}

// Takes `mutex_`, which is not recursive, so a caller must not hold it already. `loadAll` and
// `save` call this before their jobs lock it again.
std::shared_ptr<dispatch::Queue> LiveNetworkExtension::queue() {
    // Made on first use: the runtime is built before its platform is installed.
    std::lock_guard lock(mutex_);
    if (!queue_) queue_ = dispatch::makeSerialQueue("network_extension");
    return queue_;
}

std::shared_ptr<TunnelProviderManager> LiveNetworkExtension::savedManager(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    auto it = saved_.find(identifier);
    return it != saved_.end() ? makeManager(it->second) : nullptr;
}

bool LiveNetworkExtension::isSaved(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    return saved_.contains(identifier);
}

// Reads the file on the calling thread, so it can block. A read error comes first, then a disabled
// configuration, then one that is not found; the first entry with the identifier decides, the same
// one a save would replace.
std::optional<Error> LiveNetworkExtension::startRefusal(const std::string& identifier) const {
    // The store as it is now decides, whatever this process saw before.
    auto loaded = store_.load();
    if (loaded.error) return loaded.error;
    for (const auto& stored : loaded.configurations) {
        if (stored.identifier != identifier) continue;
        if (!stored.enabled)
            return vpnError(VPNErrorCode::ConfigurationDisabled, "The VPN configuration is disabled.");
        return std::nullopt;
    }
    return vpnError(VPNErrorCode::ConfigurationInvalid, "The VPN configuration is not saved.");
}

std::string LiveNetworkExtension::providerExecutable() const {
    const auto plugIns = foundation::Bundle::mainBundle()->builtInPlugInsPath().value_or("");
    return plugIns + "/" + provider_protocol::kProviderExecutable;
}

}  // namespace platform::network_extension
