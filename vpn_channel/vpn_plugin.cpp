#include "vpn_channel/vpn_plugin.h"

#include <map>

#include "channel/argument_map.h"
#include "platform/foundation/foundation.h"
#include "platform/ui_engine/method_channel.h"
#include "vpn_channel/routed_operations.h"

namespace vpn_channel {
namespace foundation = platform::foundation;
namespace ui = platform::ui_engine;
using channel::ArgumentMap;

namespace {
std::string bundlePathOrEmpty(const std::optional<std::string>& path) { return path.value_or(""); }
}  // namespace

VPNPlugin::VPNPlugin()
    : vpn_(tunnel::VPNManager::create()),
      xpcService_(),
      dylib_(bundlePathOrEmpty(foundation::Bundle::mainBundle()->privateFrameworksPath()) + "/core.dylib"),
      hasPacketTunnel_(foundation::FileManager::defaultManager().fileExistsAtPath(
          bundlePathOrEmpty(foundation::Bundle::mainBundle()->builtInPlugInsPath()) + "/PacketTunnel.appex")) {}

void VPNPlugin::registerWithRegistrar(ui::PluginRegistrar& registrar) {
    auto channel = std::make_shared<ui::MethodChannel>(kVPNChannelName, registrar.messenger());
    registrar.addMethodCallDelegate(shared_from_this(), std::move(channel));
}

void VPNPlugin::handleMethodCall(const ui::MethodCall& call, std::unique_ptr<ui::MethodResult> result) {
    using Operation = void (*)(VPNPlugin&, Result);
    static const std::map<std::string, Operation> kRouted = {
        {"access", handleAccess},         {"init", handleInit},
        {"get_status", handleGetStatus},  {"on", handleOn},
        {"off", handleOff},               {"set_hive", handleSetHive},
        {"set_token", handleSetToken},    {"set_force_routing", handleSetForceRouting},
        {"set_rule", handleSetRule},
    };
    const std::string& method = call.method;
    if (method == "print") {
        foundation::printLine(ArgumentMap(call.arguments)["message"].value_or(""));
        result->success();
    } else if (method == "get_tunnel_version") {
        auto version = vpn_->getTunnelVersion();
        result->success(version ? ui::Value(*version) : ui::Value());
    } else if (method == "tunnel_property") {
        store(method, call.arguments);
        auto value = vpn_->tunnelProperty(settings().property.value_or(""));
        result->success(value ? ui::Value(*value) : ui::Value());
    } else if (auto op = kRouted.find(method); op != kRouted.end()) {
        store(method, call.arguments);
        op->second(*this, std::move(result));
    } else {
        result->notImplemented();
    }
}

void VPNPlugin::store(const std::string& method, const ui::Value& arguments) {
    const ArgumentMap args(arguments);
    std::lock_guard lock(mutex_);
    auto& s = settings_;
    if (method == "init") {
        s.deviceApp = args["app"];
        s.deviceName = args["device_name"];
        s.deviceBrand = args["device_brand"];
        s.deviceModel = args["device_model"];
        s.deviceOsVersion = args["device_os_version"];
    } else if (method == "on") {
        s.tlsMode = args["tlsMode"];
        s.dnsMode = args["dnsMode"];
        const auto useProxy = args["useProxy"];
        s.useProxy = useProxy.has_value() && !useProxy->empty();
    } else if (method == "tunnel_property") {
        s.property = args["key"];
    } else if (method == "set_hive") {
        s.ip = args["ip"];
        s.port = args["port"];
        s.hive = args["hive"];
        s.dnsProtocol = args["dnsProtocol"];
        s.uploadSpeedLimit = args["uploadSpeedLimit"];
        s.downloadSpeedLimit = args["downloadSpeedLimit"];
        s.ipv6Enable = args["ipv6Enable"];
    } else if (method == "set_token") {
        s.app = args["app"];
        s.uid = args["uid"];
        s.token = args["token"];
        s.device = args["device"];
        s.version = args["version"];
    } else if (method == "set_force_routing") {
        s.state = args["state"];
    } else if (method == "set_rule") {
        s.rules = args["rules"];
    }
}

std::shared_ptr<helper_client::VDRHelperProtocol> VPNPlugin::remote() const {
    std::lock_guard lock(mutex_);
    return remote_;
}

void VPNPlugin::setRemote(std::shared_ptr<helper_client::VDRHelperProtocol> proxy) {
    std::lock_guard lock(mutex_);
    remote_ = std::move(proxy);
}

void VPNPlugin::dropRemote(const std::shared_ptr<helper_client::VDRHelperProtocol>& proxy) {
    std::lock_guard lock(mutex_);
    if (remote_ == proxy) remote_.reset();
}

std::optional<bool> VPNPlugin::hasUpdate() const {
    std::lock_guard lock(mutex_);
    return hasUpdate_;
}

bool VPNPlugin::beginVersionCheck() {
    std::lock_guard lock(mutex_);
    if (hasUpdate_.has_value()) return false;
    hasUpdate_ = false;
    return true;
}

bool VPNPlugin::vpnOn() const {
    std::lock_guard lock(mutex_);
    return vpnOn_;
}

void VPNPlugin::setVpnOn(bool on) {
    std::lock_guard lock(mutex_);
    vpnOn_ = on;
}

StoredSettings VPNPlugin::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

std::shared_ptr<helper_client::VDRHelperProtocol> VPNPlugin::obtainRemote() {
    if (auto proxy = remote()) return proxy;
    auto proxy = xpcService_.connectHelper(weak_from_this());
    setRemote(proxy);
    return proxy;
}

}  // namespace vpn_channel
