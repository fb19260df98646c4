#pragma once
// Network extension: the saved VPN configurations of the application (tunnel
// provider managers), their protocol, and the connection to the packet-tunnel
// provider of each.
//
// Contract, held by every implementation:
// - `loadAllFromPreferences` and `saveToPreferences` complete once, later, on a
//   queue of the implementation (never inline, never on the main queue).
// - Every load hands out new manager objects; a change to one is stored only by
//   its own `saveToPreferences`.
// - A connection belongs to one saved configuration: its status is that
//   configuration's, and every status change is posted as a notification named
//   `kVPNStatusDidChangeNotification` whose object is the connection
//   (`std::shared_ptr<TunnelProviderSession>`), delivered to observers on their queue.
// - `startVPNTunnel` reports at once whether the system accepted the start; the
//   tunnel's progress follows through status changes.
// - A provider message is answered at most once, on a queue of the implementation;
//   a provider that does not answer leaves the handler uncalled.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/error.h"

namespace platform::network_extension {

enum class VPNStatus : int {
    Invalid = 0,
    Disconnected = 1,
    Connecting = 2,
    Connected = 3,
    Reasserting = 4,
    Disconnecting = 5,
};

inline constexpr const char* kVPNStatusDidChangeNotification = "VPNStatusDidChangeNotification";

// The start options, in the order they were built.
using StartOptions = std::vector<std::pair<std::string, std::string>>;
using Bytes = std::vector<std::uint8_t>;
using Error = foundation::Error;

class TunnelProviderManager;

class TunnelProviderProtocol {
public:
    std::optional<std::string> serverAddress() const;
    void setServerAddress(std::optional<std::string> address);
    bool disconnectOnSleep() const;
    void setDisconnectOnSleep(bool value);

private:
    mutable std::mutex mutex_;
    std::optional<std::string> serverAddress_;
    bool disconnectOnSleep_ = false;
};

// The connection of a manager: the tunnel's status and the way to its provider.
class TunnelProviderSession {
public:
    virtual ~TunnelProviderSession() = default;
    virtual VPNStatus status() const = 0;
    // The error when the system refuses the start, else nothing.
    virtual std::optional<Error> startVPNTunnel(const StartOptions& options) = 0;
    virtual void stopVPNTunnel() = 0;
    // Sends one message to the running provider. The returned error says whether it
    // could be sent; `responseHandler` gets the provider's answer (possibly empty).
    [[nodiscard]] virtual std::optional<Error> sendProviderMessage(
        const Bytes& message, std::function<void(std::optional<Bytes>)> responseHandler) = 0;
    // The configuration this connection belongs to, as saved.
    virtual std::shared_ptr<TunnelProviderManager> manager() const = 0;
};

class TunnelProviderManager : public std::enable_shared_from_this<TunnelProviderManager> {
public:
    using LoadCompletion = std::function<void(std::vector<std::shared_ptr<TunnelProviderManager>>, std::optional<Error>)>;
    using SaveCompletion = std::function<void(std::optional<Error>)>;

    // A new, unsaved configuration (the plain initialiser).
    static std::shared_ptr<TunnelProviderManager> create();
    static void loadAllFromPreferences(LoadCompletion completion);

    // For implementations: a manager that stands for the saved configuration `identifier`.
    explicit TunnelProviderManager(std::string identifier) : identifier_(std::move(identifier)) {}

    const std::string& identifier() const { return identifier_; }
    std::shared_ptr<TunnelProviderProtocol> protocolConfiguration() const;
    void setProtocolConfiguration(std::shared_ptr<TunnelProviderProtocol> protocol);
    bool isEnabled() const;
    void setEnabled(bool enabled);
    std::optional<std::string> localizedDescription() const;
    void setLocalizedDescription(std::optional<std::string> description);

    void saveToPreferences(SaveCompletion completion);
    std::shared_ptr<TunnelProviderSession> connection();

private:
    const std::string identifier_;
    mutable std::mutex mutex_;
    std::shared_ptr<TunnelProviderProtocol> protocol_;
    bool enabled_ = false;
    std::optional<std::string> localizedDescription_;
};

// What a platform provides: the preferences store and the connections.
class Runtime {
public:
    virtual ~Runtime() = default;
    virtual std::string newIdentifier() = 0;
    virtual void loadAll(TunnelProviderManager::LoadCompletion completion) = 0;
    virtual void save(std::shared_ptr<TunnelProviderManager> manager, TunnelProviderManager::SaveCompletion completion) = 0;
    virtual std::shared_ptr<TunnelProviderSession> connection(const std::shared_ptr<TunnelProviderManager>& manager) = 0;
};

}  // namespace platform::network_extension
