/*
 * Turns the interface's tunnel commands into calls on the system's saved VPN configuration.
 * Settings and start values are first stored in properties_; reload then finds, re-enables or
 * creates the configuration and hands it to a callback that sends the message, starts or stops.
 * The callbacks of a lookup keep this manager alive until they have run. Settings, connected flag
 * and observer token are shared behind mutex_, which is released before a lookup or a completion,
 * since callbacks take it again. A status observer, installed on the first access or creation,
 * keeps the connected flag current.
 */
#include "tunnel/vpn_manager.h"

#include <any>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "peers/core/tunnel_core.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/foundation.h"
#include "platform/foundation/utf8_text.h"
#include "tunnel/product_configuration.h"
#include "tunnel/provider_message.h"
#include "tunnel/start_options.h"

namespace tunnel {
namespace foundation = platform::foundation;
namespace network_extension = platform::network_extension;
using network_extension::VPNStatus;

namespace {

// Given to reload as the command: access and start may create or re-enable the configuration, stop
// may not, and neither may the settings commands.
constexpr const char* kAccess = "access";
constexpr const char* kStart = "start";
constexpr const char* kStop = "stop";
constexpr const char* kErrorDomain = "tunnel.VPNManager";

enum ErrorCode : std::int64_t { kMissingStartValue = 1 };

// A start that cannot go ahead is a failure, not an accepted start.
foundation::Error missingStartValue(std::string_view name) {
    return foundation::Error(kErrorDomain, kMissingStartValue,
                             "The tunnel cannot start: " + std::string(name) + " is not set.");
}

// A copy of a text that the core library keeps, read as UTF-8; a null pointer is
// the library's fault, and is reported as no text rather than read.
OptionalString textFromCore(const char* text) {
    if (!text) return std::nullopt;
    return foundation::utf8ReplacingInvalid(text);
}

}  // namespace

// The manager needs a shared owner from the start: reload, access and the observer call
// shared_from_this(), which throws on an object without one.
std::shared_ptr<VPNManager> VPNManager::create() { return std::shared_ptr<VPNManager>(new VPNManager()); }

// Configuration and status.

void VPNManager::reload(const std::string& command, ReloadHandler handler) {
    // A failed lookup gives the handler an error and no manager, a failed save gives it both, so a
    // handler must test the error first. It is not called when a command that may not enable finds
    // the configuration disabled or absent; the command then has no effect and its completion does
    // not run.
    network_extension::TunnelProviderManager::loadAllFromPreferences(
        [self = shared_from_this(), command, handler = std::move(handler)](std::vector<ManagerPtr> managers,
                                                                           std::optional<Error> error) {
            if (error) {
                handler(nullptr, std::move(error));
                return;
            }
            // The first product configuration decides; any later one is never touched.
            for (const auto& manager : managers) {
                if (!isProductConfiguration(*manager)) continue;
                if (manager->isEnabled()) {
                    handler(manager, std::nullopt);
                } else if (isEnablingCommand(command)) {
                    manager->setEnabled(true);
                    manager->saveToPreferences([manager, handler](std::optional<Error> saveError) {
                        handler(manager, std::move(saveError));
                    });
                }
                // A configuration that the user disabled stays off for the other commands.
                return;
            }
            if (isEnablingCommand(command)) {
                auto created = makeProductConfiguration();
                created->saveToPreferences([self, command, created, handler](std::optional<Error> saveError) {
                    self->afterCreation(command, created, std::move(saveError), handler);
                });
                return;
            }
            const auto domain = foundation::Bundle::mainBundle()->bundleIdentifier().value_or("");
            foundation::systemLog("[vpn] reload init " + Error(domain, 0).description());
        });
}

void VPNManager::afterCreation(const std::string& command, ManagerPtr manager, std::optional<Error> error,
                               ReloadHandler handler) {
    // Read before the installation, since it tells a first creation from a later one. On the
    // first, a start goes back through reload, which now finds the saved configuration. Should
    // that lookup find none and create again, the observer exists by then, so the handler is
    // called directly and the two methods cannot loop.
    const bool observerInstalled = statusChangeObserver() != nullptr;
    if (!error && !observerInstalled) {
        const bool isStart = command == kStart;
        statusChangeObserverInit();
        if (isStart) {
            // The start goes ahead on the configuration as the system saved it.
            reload(command, std::move(handler));
        } else {
            handler(std::move(manager), std::nullopt);
        }
        return;
    }
    if (!error) statusChangeObserverInit();
    handler(std::move(manager), std::move(error));
}

void VPNManager::access(Completion completion) {
    reload(kAccess, [self = shared_from_this(), completion = std::move(completion)](ManagerPtr manager,
                                                                                    std::optional<Error> error) {
        if (error) {
            completion(std::move(error));
            return;
        }
        // Installed before the status is read, so that a change just after the reading is still
        // reported.
        self->statusChangeObserverInit();
        const auto status = manager->connection()->status();
        self->setConnected(status == VPNStatus::Connected);
        completion(std::nullopt);
    });
}

void VPNManager::statusChangeObserverInit() {
    // Held across the check, the registration and the store, so that two callers cannot both
    // register. It is a separate lock because statusChangeObserver() takes mutex_ itself; the
    // order is this one first, then mutex_.
    std::lock_guard install(observerInstallMutex_);
    if (statusChangeObserver()) return;
    // The observer holds this manager and is never removed: the manager watches the
    // tunnel for as long as the process runs.
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        network_extension::kVPNStatusDidChangeNotification, platform::dispatch::mainQueue(),
        [self = shared_from_this()](const foundation::Notification& notification) {
            self->statusDidChange(notification);
        });
    std::lock_guard lock(mutex_);
    statusChangeObserver_ = std::move(token);
}

void VPNManager::statusDidChange(const foundation::Notification& notification) {
    // The pointer form of any_cast gives null for another type instead of throwing, so a
    // notification that carries no session is dropped.
    const auto* session = std::any_cast<std::shared_ptr<network_extension::TunnelProviderSession>>(&notification.object);
    if (!session || !*session) return;
    const auto manager = (*session)->manager();
    if (!manager || !isProductConfiguration(*manager)) return;

    const auto status = (*session)->status();
    bool wasConnected;
    {
        std::lock_guard lock(mutex_);
        // Old value and new value are exchanged under one lock, so that one drop is acted on once.
        // From connected through disconnecting to disconnected, the first call sees true and looks
        // up again; the second sees false and does nothing.
        wasConnected = connected_;
        connected_ = status == VPNStatus::Connected;
    }
    // The tunnel left the connected status: look the configuration up again, which
    // switches it back on if it was disabled and refreshes `connected`.
    if (wasConnected && status != VPNStatus::Connected) access([](std::optional<Error>) {});
}

void VPNManager::status(StatusCompletion completion) { completion(connected()); }

// Provider commands and start options.

void VPNManager::setHive(OptionalString ip, OptionalString port, OptionalString hive, OptionalString dnsProtocol,
                         OptionalString uploadSpeedLimit, OptionalString downloadSpeedLimit,
                         OptionalString ipv6Enable, Completion completion) {
    {
        // All seven are replaced together, unset ones included: a call without an upload limit
        // clears the earlier one, and the next start fills in "6400".
        std::lock_guard lock(mutex_);
        properties_.ip = ip;
        properties_.port = port;
        properties_.hive = hive;
        properties_.dnsProtocol = dnsProtocol;
        properties_.uploadSpeedLimit = uploadSpeedLimit;
        properties_.downloadSpeedLimit = downloadSpeedLimit;
        properties_.ipv6Enable = ipv6Enable;
    }
    sendSettings("sethive",
                 setHiveMessage(ip, port, hive, dnsProtocol, uploadSpeedLimit, downloadSpeedLimit, ipv6Enable),
                 std::move(completion));
}

void VPNManager::setToken(OptionalString app, OptionalString uid, OptionalString token, OptionalString device,
                          OptionalString version, Completion completion) {
    {
        // Start requires all five, so a call that leaves one unset makes later starts fail until
        // it is given again; an empty string passes.
        std::lock_guard lock(mutex_);
        properties_.app = app;
        properties_.uid = uid;
        properties_.token = token;
        properties_.device = device;
        properties_.version = version;
    }
    sendSettings("settoken", setTokenMessage(app, uid, token, device, version), std::move(completion));
}

void VPNManager::setForce(OptionalString state, Completion completion) {
    {
        std::lock_guard lock(mutex_);
        // Required by start, which hands it to the provider under the option name "force".
        properties_.state = state;
    }
    sendSettings("setforce", setForceMessage(state), std::move(completion));
}

void VPNManager::setRule(OptionalString rules, Completion completion) {
    {
        std::lock_guard lock(mutex_);
        // An unset value stays unset here; a start then sends ".*" in its place.
        properties_.rules = rules;
    }
    sendSettings("setrule", setRuleMessage(rules), std::move(completion));
}

void VPNManager::sendSettings(const std::string& command, network_extension::Bytes message,
                              Completion completion) {
    // The message carries this call's values: a later call may already have changed
    // the properties by the time the lookup completes.
    reload(command, [self = shared_from_this(), message = std::move(message),
                     completion = std::move(completion)](ManagerPtr manager, std::optional<Error> error) {
        if (error) {
            completion(std::move(error));
            return;
        }
        // Not connected: the stored values reach the provider with the next start.
        if (!self->connected()) {
            completion(std::nullopt);
            return;
        }
        // Only the provider's answer completes the command; a message that cannot be
        // sent gets none, and the caller's time-out answers instead.
        (void)manager->connection()->sendProviderMessage(
            message, [completion](std::optional<network_extension::Bytes>) { completion(std::nullopt); });
    });
}

void VPNManager::start(OptionalString tlsMode, Completion completion) {
    std::optional<std::string_view> missing;
    {
        // The check and the filling share one lock, so that no setter gets in between. When a
        // value is missing nothing is changed, not even the TLS mode.
        std::lock_guard lock(mutex_);
        missing = firstMissingStartValue(properties_);
        if (!missing) {
            // A mode left out keeps the one stored earlier; only when there is none does
            // fillStartDefaults put "0" there.
            if (tlsMode) properties_.tlsMode = std::move(tlsMode);
            fillStartDefaults(properties_);
        }
    }
    if (missing) {
        completion(missingStartValue(*missing));
        return;
    }
    reload(kStart, [self = shared_from_this(), completion = std::move(completion)](ManagerPtr manager,
                                                                                   std::optional<Error> error) {
        if (error) {
            completion(std::move(error));
            return;
        }
        const auto connection = manager->connection();
        TunnelSettings values;
        {
            std::lock_guard lock(self->mutex_);
            // Copied after the lookup, so that a start takes in settings stored while it waited,
            // unlike sendSettings, which carries its own call's values. Copying the whole struct
            // under one lock keeps the values consistent.
            values = self->properties_;
        }
        // The status at this moment decides on the TLS mode: a disconnected tunnel gets 20
        // options, any other 19.
        const network_extension::StartOptions options = makeStartOptions(values, connection->status());
        // Accepted means the system took the request; the tunnel's progress arrives
        // through the status observer.
        completion(connection->startVPNTunnel(options));
    });
}

void VPNManager::stop(Completion completion) {
    // The callback uses nothing of this manager and so does not capture it; reload's own callback
    // keeps it alive during the lookup.
    reload(kStop, [completion = std::move(completion)](ManagerPtr manager, std::optional<Error> error) {
        if (error) {
            completion(std::move(error));
            return;
        }
        // Does not wait for the tunnel to go down.
        manager->connection()->stopVPNTunnel();
        completion(std::nullopt);
    });
}

// Core library calls.

OptionalString VPNManager::getTunnelVersion() { return textFromCore(TunnelVersion()); }

OptionalString VPNManager::tunnelProperty(const OptionalString& key) {
    // An unset key is asked for as the empty text, and the local string keeps the characters alive
    // during the call.
    const std::string text = key.value_or("");
    return textFromCore(TunnelProperty(text.c_str()));
}

void VPNManager::tunnelInit(OptionalString deviceApp, OptionalString deviceName, OptionalString deviceBrand,
                            OptionalString deviceModel, OptionalString deviceOsVersion) {
    {
        // Unset values stay unset here. No message is sent: the provider gets the report among the
        // options of the next start.
        std::lock_guard lock(mutex_);
        properties_.deviceApp = deviceApp;
        properties_.deviceName = deviceName;
        properties_.deviceBrand = deviceBrand;
        properties_.deviceModel = deviceModel;
        properties_.deviceOsVersion = deviceOsVersion;
    }
    // Lent for the call; a missing value goes as the empty text, never a null pointer.
    const std::string app = deviceApp.value_or(""), name = deviceName.value_or(""),
                      brand = deviceBrand.value_or(""), model = deviceModel.value_or(""),
                      osVersion = deviceOsVersion.value_or("");
    TunnelInit(app.c_str(), name.c_str(), brand.c_str(), model.c_str(), osVersion.c_str());
}

// Properties.

OptionalString VPNManager::property(OptionalString TunnelSettings::*field) const {
    std::lock_guard lock(mutex_);
    return properties_.*field;
}

// Each getter locks on its own, so a setter may run between two of them; code that needs values
// belonging together copies properties_ whole, as start does.
OptionalString VPNManager::tlsMode() const { return property(&TunnelSettings::tlsMode); }
OptionalString VPNManager::ip() const { return property(&TunnelSettings::ip); }
OptionalString VPNManager::port() const { return property(&TunnelSettings::port); }
OptionalString VPNManager::hive() const { return property(&TunnelSettings::hive); }
OptionalString VPNManager::dnsProtocol() const { return property(&TunnelSettings::dnsProtocol); }
OptionalString VPNManager::uploadSpeedLimit() const { return property(&TunnelSettings::uploadSpeedLimit); }
OptionalString VPNManager::downloadSpeedLimit() const { return property(&TunnelSettings::downloadSpeedLimit); }
OptionalString VPNManager::ipv6Enable() const { return property(&TunnelSettings::ipv6Enable); }
OptionalString VPNManager::app() const { return property(&TunnelSettings::app); }
OptionalString VPNManager::token() const { return property(&TunnelSettings::token); }
OptionalString VPNManager::uid() const { return property(&TunnelSettings::uid); }
OptionalString VPNManager::device() const { return property(&TunnelSettings::device); }
OptionalString VPNManager::version() const { return property(&TunnelSettings::version); }
OptionalString VPNManager::state() const { return property(&TunnelSettings::state); }
OptionalString VPNManager::rules() const { return property(&TunnelSettings::rules); }
OptionalString VPNManager::deviceApp() const { return property(&TunnelSettings::deviceApp); }
OptionalString VPNManager::deviceName() const { return property(&TunnelSettings::deviceName); }
OptionalString VPNManager::deviceBrand() const { return property(&TunnelSettings::deviceBrand); }
OptionalString VPNManager::deviceModel() const { return property(&TunnelSettings::deviceModel); }
OptionalString VPNManager::deviceOsVersion() const { return property(&TunnelSettings::deviceOsVersion); }

bool VPNManager::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

void VPNManager::setConnected(bool connected) {
    // For access, which needs no old value; statusDidChange does, and therefore writes the flag
    // itself under its own lock.
    std::lock_guard lock(mutex_);
    connected_ = connected;
}

std::shared_ptr<foundation::ObserverToken> VPNManager::statusChangeObserver() const {
    // Null means that no observer is installed yet, which is what afterCreation and
    // statusChangeObserverInit test.
    std::lock_guard lock(mutex_);
    return statusChangeObserver_;
}

}  // namespace tunnel
