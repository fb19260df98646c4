// Keeping the helper in step with the plug-in: after an update or an interrupted
// connection the helper gets access and every stored setting again, and at
// termination the tunnel is turned off through it within a bounded time.
#include <atomic>
#include <chrono>

#include "platform/foundation/foundation.h"
#include "vpn_channel/vpn_plugin.h"

namespace vpn_channel {
namespace {
using namespace std::chrono_literals;
// The time left between telling the old helper to exit and connecting again.
constexpr std::chrono::seconds kReconnectDelay = 2s;
constexpr std::chrono::seconds kTerminationTimeout = 5s;
}  // namespace

// Keeps the result in all three states, but only true replaces the helper; false, an empty result
// or a missing connection ends here.
void VPNPlugin::applyVersionCheck(std::optional<bool> result) {
    std::shared_ptr<helper_client::VDRHelperProtocol> old;
    {
        std::lock_guard lock(mutex_);
        hasUpdate_ = result;
        // Only the pointer is copied under the lock; the helper is called after it is released.
        if (result == true) old = remote_;
    }
    if (!old) return;
    // The old helper process ends; the next connection starts the new executable.
    old->exitHelper();
    dropRemote(old);
    std::weak_ptr<VPNPlugin> weak = weak_from_this();
    platform::dispatch::mainQueue()->asyncAfter(kReconnectDelay, [weak] {
        if (auto self = weak.lock()) self->reconnectHelper();
    });
}

void VPNPlugin::reconnectHelper() {
    try {
        obtainRemote();
    } catch (const helper_client::XPCError& error) {
        platform::foundation::printLine("New XPC connection after update error. " + error.localizedDescription());
    }
    // A failed connection is only logged, so this test decides whether there is a helper to
    // restore.
    if (remote()) restoreHelperState();
}

// The settings wait for the reply to access, whatever its outcome, and then go through the same
// proxy.
void VPNPlugin::restoreHelperState() {
    auto proxy = remote();
    if (!proxy) return;
    std::weak_ptr<VPNPlugin> weak = weak_from_this();
    proxy->access(dylib_, [weak, proxy](bool, std::string, std::string) {
        if (auto self = weak.lock()) self->replayHelperSettings(proxy);
    });
}

void VPNPlugin::replayHelperSettings(const std::shared_ptr<helper_client::VDRHelperProtocol>& proxy) {
    StoredSettings s;
    bool on;
    {
        // Settings and the on flag are copied together, so the replay works from one consistent
        // state and sends nothing while holding the lock.
        std::lock_guard lock(mutex_);
        s = settings_;
        on = vpnOn_;
    }
    auto text = [](const OptionalString& v, const char* fallback = "") { return v.value_or(fallback); };
    auto ignore = [] {};
    proxy->tunnelInit(dylib_, text(s.deviceApp), text(s.deviceName), text(s.deviceBrand), text(s.deviceModel),
                      text(s.deviceOsVersion), ignore);
    // A group goes out only when each of its required values is stored. With ip, port and hive set
    // and the rest unset, setHive carries "tls", "6400", "0" and "off"; with port unset it is not
    // sent at all.
    if (s.app && s.uid && s.token && s.device && s.version)
        proxy->setToken(dylib_, *s.app, *s.uid, *s.token, *s.device, *s.version, ignore);
    if (s.ip && s.port && s.hive)
        proxy->setHive(dylib_, *s.ip, *s.port, *s.hive, text(s.dnsProtocol, "tls"), text(s.uploadSpeedLimit, "6400"),
                       text(s.downloadSpeedLimit, "0"), text(s.ipv6Enable, "off"), ignore);
    proxy->setForce(dylib_, text(s.state, "on"), ignore);
    if (s.rules) proxy->setRule(dylib_, *s.rules, ignore);
    // Turning the tunnel on comes last, after the settings it depends on have been sent.
    if (on) proxy->iosOn(dylib_, text(s.tlsMode, "0"), text(s.dnsMode), s.useProxy, ignore);
}

void VPNPlugin::stopForTermination(std::shared_ptr<platform::dispatch::Semaphore> semaphore) {
    // Cleared first, so a later replay does not turn the tunnel on again, even if no helper can be
    // reached below.
    setVpnOn(false);
    std::shared_ptr<helper_client::VDRHelperProtocol> proxy;
    try {
        proxy = obtainRemote();
    } catch (const helper_client::XPCError&) {
        // No reply or timer will follow, so the waiter is released here.
        semaphore->signal();
        return;
    }
    // The reply and the timer both call finish, and copies of it share this flag. exchange returns
    // the old value: the first caller sees false and signals, the second sees true and does
    // nothing. A reply after one second thus makes the timer at five seconds harmless.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto finish = [done, semaphore] {
        if (!done->exchange(true)) semaphore->signal();
    };
    proxy->iosOff(dylib_, finish);
    platform::dispatch::mainQueue()->asyncAfter(kTerminationTimeout, finish);
}

}  // namespace vpn_channel
