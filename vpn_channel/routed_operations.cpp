#include "vpn_channel/routed_operations.h"

#include <chrono>

#include "channel/request.h"
#include "platform/foundation/foundation.h"
#include "vpn_channel/vpn_plugin.h"

namespace vpn_channel {
namespace {
using namespace std::chrono_literals;
using channel::Request;
using helper_client::VDRHelperProtocol;
using Proxy = std::shared_ptr<VDRHelperProtocol>;
using RequestPtr = std::shared_ptr<Request>;

constexpr std::chrono::seconds kTimeout = 5s;
constexpr std::chrono::seconds kStatusTimeout = 1s;
constexpr const char* kConnectionErrorCode = "xpc_connection_error";

// The helper proxy, or nothing after the call was answered with the connection
// error; then nothing is sent and no time-out is armed.
Proxy helperProxy(VPNPlugin& plugin, Request& request) {
    try {
        return plugin.obtainRemote();
    } catch (const helper_client::XPCError& error) {
        request.answerError(kConnectionErrorCode, error.localizedDescription());
        return nullptr;
    }
}

// A completion of the tunnel side that answers null, whatever it carries.
auto answerNull(const RequestPtr& request) {
    return [request](auto&&...) { request->answer(); };
}

std::string orEmpty(const OptionalString& s) { return s.value_or(""); }

std::string accessErrorMessage(const std::string& name) {
    // The host's own loader may hold a more precise reason on this thread.
    if (auto loaderError = platform::foundation::pendingDynamicLoaderError()) return *loaderError;
    return "Failed to lookup '" + name + "'";
}

void startVersionCheck(VPNPlugin& plugin, const Proxy& proxy) {
    if (!plugin.beginVersionCheck()) return;
    std::weak_ptr<VPNPlugin> weak = plugin.weak_from_this();
    plugin.xpcService().checkHelperVersion(proxy, [weak](std::optional<bool> updated) {
        if (auto p = weak.lock()) p->applyVersionCheck(updated);
    });
}

// The settings operations share their shape: nothing without the required
// values; otherwise send, and answer null on completion or after the time-out.
template <typename PacketTunnelCall, typename HelperCall>
void sendSettings(VPNPlugin& plugin, Result result, bool haveRequired, PacketTunnelCall viaManager,
                  HelperCall viaHelper) {
    auto request = Request::make(std::move(result));
    if (!haveRequired) {
        request->answer();
        return;
    }
    if (plugin.hasPacketTunnel()) {
        viaManager(answerNull(request));
    } else {
        auto proxy = helperProxy(plugin, *request);
        if (!proxy) return;
        viaHelper(*proxy, answerNull(request));
    }
    Request::armTimeout(request, kTimeout);
}
}  // namespace

void handleAccess(VPNPlugin& plugin, Result result) {
    auto request = Request::make(std::move(result));
    if (plugin.hasPacketTunnel()) {
        plugin.vpn().access(answerNull(request));
    } else {
        auto proxy = helperProxy(plugin, *request);
        if (!proxy) return;
        startVersionCheck(plugin, proxy);
        proxy->access(plugin.dylib(), [request](bool ok, std::string code, std::string name) {
            if (ok) request->answer();
            else request->answerError(std::move(code), accessErrorMessage(name));
        });
    }
    Request::armTimeout(request, kTimeout);
}

void handleInit(VPNPlugin& plugin, Result result) {
    const auto s = plugin.settings();
    plugin.vpn().tunnelInit(orEmpty(s.deviceApp), orEmpty(s.deviceName), orEmpty(s.deviceBrand),
                            orEmpty(s.deviceModel), orEmpty(s.deviceOsVersion));
    auto request = Request::make(std::move(result));
    if (plugin.hasPacketTunnel()) {
        request->answer();
        return;
    }
    auto proxy = helperProxy(plugin, *request);
    if (!proxy) return;
    proxy->tunnelInit(plugin.dylib(), orEmpty(s.deviceApp), orEmpty(s.deviceName), orEmpty(s.deviceBrand),
                      orEmpty(s.deviceModel), orEmpty(s.deviceOsVersion), answerNull(request));
    Request::armTimeout(request, kTimeout);
}

void handleGetStatus(VPNPlugin& plugin, Result result) {
    auto request = Request::make(std::move(result));
    if (!plugin.hasPacketTunnel()) {
        request->answerNotImplemented();
        return;
    }
    plugin.vpn().status([request](bool connected) { request->answer(connected); });
    Request::armTimeout(request, kStatusTimeout, false);
}

void handleOn(VPNPlugin& plugin, Result result) {
    const auto s = plugin.settings();
    auto request = Request::make(std::move(result));
    if (plugin.hasPacketTunnel()) {
        plugin.vpn().start(s.tlsMode, answerNull(request));
    } else {
        auto proxy = helperProxy(plugin, *request);
        if (!proxy) return;
        std::weak_ptr<VPNPlugin> weak = plugin.weak_from_this();
        proxy->iosOn(plugin.dylib(), s.tlsMode.value_or("0"), orEmpty(s.dnsMode), s.useProxy, [request, weak] {
            // Only the answer that wins marks the tunnel as meant to be on.
            if (!request->claim()) return;
            if (auto p = weak.lock()) p->setVpnOn(true);
            request->result().success();
        });
    }
    Request::armTimeout(request, kTimeout);
}

void handleOff(VPNPlugin& plugin, Result result) {
    plugin.setVpnOn(false);
    auto request = Request::make(std::move(result));
    if (plugin.hasPacketTunnel()) {
        plugin.vpn().stop(answerNull(request));
    } else {
        auto proxy = helperProxy(plugin, *request);
        if (!proxy) return;
        proxy->iosOff(plugin.dylib(), answerNull(request));
    }
    Request::armTimeout(request, kTimeout);
}

void handleSetHive(VPNPlugin& plugin, Result result) {
    const auto s = plugin.settings();
    sendSettings(
        plugin, std::move(result), s.ip && s.port && s.hive,
        [&](auto done) {
            plugin.vpn().setHive(s.ip, s.port, s.hive, s.dnsProtocol, s.uploadSpeedLimit, s.downloadSpeedLimit,
                                 s.ipv6Enable, done);
        },
        [&](VDRHelperProtocol& helper, auto done) {
            helper.setHive(plugin.dylib(), *s.ip, *s.port, *s.hive, s.dnsProtocol.value_or("tls"),
                           s.uploadSpeedLimit.value_or("6400"), s.downloadSpeedLimit.value_or("0"),
                           s.ipv6Enable.value_or("off"), done);
        });
}

void handleSetToken(VPNPlugin& plugin, Result result) {
    const auto s = plugin.settings();
    sendSettings(
        plugin, std::move(result), s.app && s.uid && s.token && s.device && s.version,
        [&](auto done) { plugin.vpn().setToken(s.app, s.uid, s.token, s.device, s.version, done); },
        [&](VDRHelperProtocol& helper, auto done) {
            helper.setToken(plugin.dylib(), *s.app, *s.uid, *s.token, *s.device, *s.version, done);
        });
}

void handleSetForceRouting(VPNPlugin& plugin, Result result) {
    const auto s = plugin.settings();
    sendSettings(
        plugin, std::move(result), s.state.has_value(), [&](auto done) { plugin.vpn().setForce(s.state, done); },
        [&](VDRHelperProtocol& helper, auto done) { helper.setForce(plugin.dylib(), *s.state, done); });
}

void handleSetRule(VPNPlugin& plugin, Result result) {
    const auto s = plugin.settings();
    sendSettings(
        plugin, std::move(result), s.rules.has_value(), [&](auto done) { plugin.vpn().setRule(s.rules, done); },
        [&](VDRHelperProtocol& helper, auto done) { helper.setRule(plugin.dylib(), *s.rules, done); });
}

}  // namespace vpn_channel
