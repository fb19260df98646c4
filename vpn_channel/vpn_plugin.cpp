/*
 * Dispatches channel calls through a static table that maps a method name to the arguments to
 * store and the function that answers. For a known method the arguments go into the settings store
 * first; the handler then runs, and those that need settings read them back as a snapshot, so that
 * order matters. The backend is fixed at construction by whether the bundle holds the
 * packet-tunnel extension. The helper session exists only without it, so the state getters allow
 * for a null session.
 */
#include "vpn_channel/vpn_plugin.h"

#include <map>
#include <string_view>
#include <vector>

#include "channel/argument_map.h"
#include "platform/foundation/foundation.h"
#include "platform/ui_engine/method_channel.h"
#include "vpn_channel/helper_backend.h"
#include "vpn_channel/packet_tunnel_backend.h"
#include "vpn_channel/routed_operations.h"

namespace vpn_channel {
namespace foundation = platform::foundation;
namespace ui = platform::ui_engine;
using channel::ArgumentMap;
using tunnel::TunnelSettings;

namespace {
// With no path, only the caller's suffix is left: the check below would then look for
// "/PacketTunnel.appex" at the file system's root.
std::string bundlePathOrEmpty(const std::optional<std::string>& path) { return path.value_or(""); }

bool bundleHasPacketTunnel() {
    return foundation::FileManager::defaultManager().fileExistsAtPath(
        bundlePathOrEmpty(foundation::Bundle::mainBundle()->builtInPlugInsPath()) + "/PacketTunnel.appex");
}

// An argument of a call and the setting it is stored into.
struct StoredArgument {
    const char* key;
    // A pointer to a member, so that one loop in the dispatcher can write whichever setting the
    // table names.
    tunnel::SettingField field;
};

// A method of the channel: the arguments the dispatcher stores before anything else
// (every listed one, absent ones as unset), then how it is answered.
struct Method {
    std::vector<StoredArgument> stored;
    void (*handle)(VPNPlugin& plugin, const ArgumentMap& arguments, Result result);
};

// Wraps a routed operation, which reads what was stored and answers on its own.
template <void (*operation)(VPNPlugin&, Result)>
void routed(VPNPlugin& plugin, const ArgumentMap&, Result result) {
    // The operation is a template argument, not a capture, so each instantiation is a plain
    // function that fits `Method::handle`.
    operation(plugin, std::move(result));
}

void print(VPNPlugin&, const ArgumentMap& arguments, Result result) {
    foundation::printLine(arguments["message"].value_or(""));
    result->success();
}

void getTunnelVersion(VPNPlugin& plugin, const ArgumentMap&, Result result) {
    auto version = plugin.vpn().getTunnelVersion();
    // An absent version is still a success, carrying an empty value.
    result->success(version ? ui::Value(*version) : ui::Value());
}

void tunnelProperty(VPNPlugin& plugin, const ArgumentMap&, Result result) {
    // The dispatcher has just stored this call's "key" argument as `property`; if it was left out,
    // the lookup uses an empty string.
    auto value = plugin.vpn().tunnelProperty(plugin.settings().property.value_or(""));
    result->success(value ? ui::Value(*value) : ui::Value());
}

const std::map<std::string_view, Method>& methods() {
    using S = TunnelSettings;
    // Built on first use and then shared; the keys view string literals, which outlive the table.
    // The same argument name can feed different settings: "app" goes to `deviceApp` for "init" but
    // to `app` for "set_token".
    static const std::map<std::string_view, Method> table = {
        {"print", {{}, print}},
        {"get_tunnel_version", {{}, getTunnelVersion}},
        {"tunnel_property", {{{"key", &S::property}}, tunnelProperty}},
        {"access", {{}, routed<handleAccess>}},
        {"init",
         {{{"app", &S::deviceApp},
           {"device_name", &S::deviceName},
           {"device_brand", &S::deviceBrand},
           {"device_model", &S::deviceModel},
           {"device_os_version", &S::deviceOsVersion}},
          routed<handleInit>}},
        {"get_status", {{}, routed<handleGetStatus>}},
        {"on", {{{"tlsMode", &S::tlsMode}, {"dnsMode", &S::dnsMode}, {"useProxy", &S::useProxy}}, routed<handleOn>}},
        {"off", {{}, routed<handleOff>}},
        {"set_hive",
         {{{"ip", &S::ip},
           {"port", &S::port},
           {"hive", &S::hive},
           {"dnsProtocol", &S::dnsProtocol},
           {"uploadSpeedLimit", &S::uploadSpeedLimit},
           {"downloadSpeedLimit", &S::downloadSpeedLimit},
           {"ipv6Enable", &S::ipv6Enable}},
          routed<handleSetHive>}},
        {"set_token",
         {{{"app", &S::app}, {"uid", &S::uid}, {"token", &S::token}, {"device", &S::device}, {"version", &S::version}},
          routed<handleSetToken>}},
        {"set_force_routing", {{{"state", &S::state}}, routed<handleSetForceRouting>}},
        {"set_rule", {{{"rules", &S::rules}}, routed<handleSetRule>}},
    };
    return table;
}
}  // namespace

// The session needs the path, the store and the mode flag, and the backend needs the session, so
// reordering these members in the class would read some before they are set. The explicit
// `unique_ptr<TunnelBackend>` gives both branches of the conditional a common type.
VPNPlugin::VPNPlugin()
    : vpn_(tunnel::VPNManager::create()),
      settings_(std::make_shared<SettingsStore>()),
      dylib_(bundlePathOrEmpty(foundation::Bundle::mainBundle()->privateFrameworksPath()) + "/core.dylib"),
      hasPacketTunnel_(bundleHasPacketTunnel()),
      helperSession_(hasPacketTunnel_ ? nullptr : std::make_shared<HelperSession>(dylib_, settings_)),
      backend_(hasPacketTunnel_ ? std::unique_ptr<TunnelBackend>(std::make_unique<PacketTunnelBackend>(vpn_))
                                : std::make_unique<HelperBackend>(helperSession_)) {}

void VPNPlugin::registerWithRegistrar(ui::PluginRegistrar& registrar) {
    auto channel = std::make_shared<ui::MethodChannel>(kVPNChannelName, registrar.messenger());
    // `shared_from_this()` requires that a `shared_ptr` already owns the plug-in, so this can't
    // run from the constructor.
    registrar.addMethodCallDelegate(shared_from_this(), std::move(channel));
}

void VPNPlugin::handleMethodCall(const ui::MethodCall& call, std::unique_ptr<ui::MethodResult> result) {
    const auto method = methods().find(call.method);
    if (method == methods().end()) {
        // An unknown method returns before the store is touched.
        result->notImplemented();
        return;
    }
    const ArgumentMap arguments(call.arguments);
    // One update covers the whole call, so a replay on another thread can't see half of it.
    // Omitted arguments overwrite too: "set_rule" without "rules" clears the rules stored earlier.
    settings_->update([&](TunnelSettings& s) {
        for (const auto& [key, field] : method->second.stored) s.*field = arguments[key];
    });
    // Must stay outside the update: handlers take a snapshot, which locks the same non-recursive
    // mutex.
    method->second.handle(*this, arguments, std::move(result));
}

void VPNPlugin::stopForTermination(std::shared_ptr<platform::dispatch::Semaphore> semaphore) {
    backend_->stopForTermination(std::move(semaphore));
}

std::shared_ptr<helper_client::VDRHelperProtocol> VPNPlugin::remote() const {
    // Null can also mean helper mode with no connection kept at the moment.
    return helperSession_ ? helperSession_->remote() : nullptr;
}

std::optional<bool> VPNPlugin::hasUpdate() const {
    // In helper mode this is absent until a check starts, then false while its result is pending.
    return helperSession_ ? helperSession_->hasUpdate() : std::nullopt;
}

bool VPNPlugin::vpnOn() const { return helperSession_ && helperSession_->vpnOn(); }

}  // namespace vpn_channel
