#pragma once
// The network extension for real: the saved configurations live in a file under
// the system root that every process of the product shares (PreferencesStore), and
// a configuration's tunnel is the provider program of the main bundle's
// PlugIns/PacketTunnel.appex, run as a child process (LiveTunnelSession,
// ProviderLink).
//
// Loads and saves run on a serial queue of this runtime and complete there; so do
// the providers' answers. The providers' links are served by a socket thread of
// its own. A connection is one object per configuration for the life of the
// runtime. Destroying the runtime kills the providers it still runs.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/live/io/io_thread.h"
#include "platform/network_extension/live/preferences_store.h"
#include "platform/network_extension/network_extension.h"

namespace platform::network_extension {

class LiveTunnelSession;

class LiveNetworkExtension : public Runtime, public std::enable_shared_from_this<LiveNetworkExtension> {
public:
    explicit LiveNetworkExtension(std::string storePath = PreferencesStore::defaultPath());
    ~LiveNetworkExtension() override;
    LiveNetworkExtension(const LiveNetworkExtension&) = delete;
    LiveNetworkExtension& operator=(const LiveNetworkExtension&) = delete;

    // A random identifier, unique across processes.
    std::string newIdentifier() override;
    void loadAll(TunnelProviderManager::LoadCompletion completion) override;
    void save(std::shared_ptr<TunnelProviderManager> manager,
              TunnelProviderManager::SaveCompletion completion) override;
    std::shared_ptr<TunnelProviderSession> connection(const std::shared_ptr<TunnelProviderManager>& manager) override;

private:
    friend class LiveTunnelSession;

    std::shared_ptr<dispatch::Queue> queue();
    const std::shared_ptr<live::IoThread>& io() const { return io_; }
    // The configuration as this process last loaded or saved it.
    std::shared_ptr<TunnelProviderManager> savedManager(const std::string& identifier) const;
    bool isSaved(const std::string& identifier) const;
    // Whether the store lets the configuration start now: nothing, or why not.
    std::optional<Error> startRefusal(const std::string& identifier) const;
    // The provider program of the main bundle.
    std::string providerExecutable() const;

    const PreferencesStore store_;
    const std::shared_ptr<live::IoThread> io_;
    mutable std::mutex mutex_;
    std::shared_ptr<dispatch::Queue> queue_;
    std::map<std::string, StoredConfiguration> saved_;
    std::map<std::string, std::shared_ptr<LiveTunnelSession>> sessions_;
};

}  // namespace platform::network_extension
