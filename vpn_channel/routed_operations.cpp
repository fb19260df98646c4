#include "vpn_channel/routed_operations.h"

#include <chrono>
#include <span>

#include "channel/request.h"
#include "vpn_channel/vpn_plugin.h"

namespace vpn_channel {
namespace {
using namespace std::chrono_literals;
using tunnel::TunnelSettings;

constexpr std::chrono::seconds kTimeout = 5s;
constexpr std::chrono::seconds kStatusTimeout = 1s;

using SettingsCall = Handoff (TunnelBackend::*)(const TunnelSettings&, RequestPtr);

// An answered request arms nothing; a sent one is answered null after the time-out
// unless its completion came first.
void armUnlessAnswered(Handoff handoff, const RequestPtr& request) {
    if (handoff == Handoff::sent) Request::armTimeout(request, kTimeout);
}

// The settings commands share their shape: nothing is sent without the required
// values (answered null at once); the values the dispatcher stored stay either way.
void sendSettings(VPNPlugin& plugin, Result result, std::span<const tunnel::SettingField> required,
                  SettingsCall send) {
    auto request = Request::make(std::move(result));
    const auto settings = plugin.settings();
    if (!tunnel::allSet(settings, required)) {
        request->answer();
        return;
    }
    armUnlessAnswered((plugin.backend().*send)(settings, request), request);
}
}  // namespace

void handleAccess(VPNPlugin& plugin, Result result) {
    auto request = Request::make(std::move(result));
    armUnlessAnswered(plugin.backend().access(request), request);
}

void handleInit(VPNPlugin& plugin, Result result) {
    const auto s = plugin.settings();
    // The core library in this process hears of the device first, in either mode.
    using S = TunnelSettings;
    plugin.vpn().tunnelInit(textOf(s, &S::deviceApp), textOf(s, &S::deviceName), textOf(s, &S::deviceBrand),
                            textOf(s, &S::deviceModel), textOf(s, &S::deviceOsVersion));
    auto request = Request::make(std::move(result));
    armUnlessAnswered(plugin.backend().init(s, request), request);
}

void handleGetStatus(VPNPlugin& plugin, Result result) {
    auto request = Request::make(std::move(result));
    if (plugin.backend().status(request) == Handoff::sent) Request::armTimeout(request, kStatusTimeout, false);
}

void handleOn(VPNPlugin& plugin, Result result) {
    auto request = Request::make(std::move(result));
    armUnlessAnswered(plugin.backend().on(plugin.settings(), request), request);
}

void handleOff(VPNPlugin& plugin, Result result) {
    auto request = Request::make(std::move(result));
    armUnlessAnswered(plugin.backend().off(request), request);
}

void handleSetHive(VPNPlugin& plugin, Result result) {
    sendSettings(plugin, std::move(result), tunnel::kHiveFields, &TunnelBackend::setHive);
}

void handleSetToken(VPNPlugin& plugin, Result result) {
    sendSettings(plugin, std::move(result), tunnel::kTokenFields, &TunnelBackend::setToken);
}

void handleSetForceRouting(VPNPlugin& plugin, Result result) {
    sendSettings(plugin, std::move(result), tunnel::kForceFields, &TunnelBackend::setForce);
}

void handleSetRule(VPNPlugin& plugin, Result result) {
    sendSettings(plugin, std::move(result), tunnel::kRuleFields, &TunnelBackend::setRule);
}

}  // namespace vpn_channel
