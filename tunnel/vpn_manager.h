#pragma once
// The packet-tunnel controller: the product's saved VPN configuration and its
// status, the provider's commands and start options, and the core library calls.
// Every property is atomic: its accessors may be called from any thread.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/error.h"
#include "platform/foundation/notification_center.h"
#include "platform/network_extension/network_extension.h"
#include "tunnel/tunnel_settings.h"

namespace tunnel {


class VPNManager : public std::enable_shared_from_this<VPNManager> {
public:
    using Completion = std::function<void(std::optional<platform::foundation::Error>)>;
    using ReloadHandler = std::function<void(std::shared_ptr<platform::network_extension::TunnelProviderManager>,
                                             std::optional<platform::foundation::Error>)>;
    using StatusCompletion = std::function<void(bool connected)>;

    // The plain initialiser: every string unset, not connected, no observer.
    static std::shared_ptr<VPNManager> create();

    // Configuration and status.
    void reload(const std::string& command, ReloadHandler handler);
    void access(Completion completion);
    void statusChangeObserverInit();
    void status(StatusCompletion completion);

    // Provider commands and start options.
    void setHive(OptionalString ip, OptionalString port, OptionalString hive, OptionalString dnsProtocol,
                 OptionalString uploadSpeedLimit, OptionalString downloadSpeedLimit, OptionalString ipv6Enable,
                 Completion completion);
    void setToken(OptionalString app, OptionalString uid, OptionalString token, OptionalString device,
                  OptionalString version, Completion completion);
    void setForce(OptionalString state, Completion completion);
    void setRule(OptionalString rules, Completion completion);
    void start(OptionalString tlsMode, Completion completion);
    void stop(Completion completion);

    // Core library calls, synchronous. Nothing when the library hands back no text.
    OptionalString getTunnelVersion();
    OptionalString tunnelProperty(const OptionalString& key);
    void tunnelInit(OptionalString deviceApp, OptionalString deviceName, OptionalString deviceBrand,
                    OptionalString deviceModel, OptionalString deviceOsVersion);

    // Properties, in declaration order.
    OptionalString tlsMode() const;
    OptionalString ip() const;
    OptionalString port() const;
    OptionalString hive() const;
    OptionalString dnsProtocol() const;
    OptionalString uploadSpeedLimit() const;
    OptionalString downloadSpeedLimit() const;
    OptionalString ipv6Enable() const;
    OptionalString app() const;
    OptionalString token() const;
    OptionalString uid() const;
    OptionalString device() const;
    OptionalString version() const;
    OptionalString state() const;
    OptionalString rules() const;
    bool connected() const;
    void setConnected(bool connected);
    std::shared_ptr<platform::foundation::ObserverToken> statusChangeObserver() const;
    OptionalString deviceApp() const;
    OptionalString deviceName() const;
    OptionalString deviceBrand() const;
    OptionalString deviceModel() const;
    OptionalString deviceOsVersion() const;

protected:
    VPNManager() = default;

private:
    using ManagerPtr = std::shared_ptr<platform::network_extension::TunnelProviderManager>;
    using Error = platform::foundation::Error;

    // The post-save step of a configuration that this manager created.
    void afterCreation(const std::string& command, ManagerPtr manager, std::optional<Error> error,
                       ReloadHandler handler);
    // The shared part of the settings commands, after their values are stored.
    void sendSettings(const std::string& command, platform::network_extension::Bytes message,
                      Completion completion);
    void statusDidChange(const platform::foundation::Notification& notification);
    OptionalString property(OptionalString TunnelSettings::*field) const;

    // Guards the state below. Never held while calling out (completions, the
    // network extension, the notification centre, the core library).
    mutable std::mutex mutex_;
    TunnelSettings properties_;
    bool connected_ = false;
    std::shared_ptr<platform::foundation::ObserverToken> statusChangeObserver_;
    // Makes the observer's installation happen once when callers race.
    std::mutex observerInstallMutex_;
};

}  // namespace tunnel
