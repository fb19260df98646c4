#include "vpn_channel/helper_session.h"

#include <chrono>
#include <cstdint>

#include "platform/claim.h"
#include "platform/foundation/foundation.h"
#include "vpn_channel/helper_messages.h"

namespace vpn_channel {
namespace {
using namespace std::chrono_literals;
constexpr std::chrono::seconds kReconnectDelay = 2s;
constexpr std::chrono::seconds kTerminationTimeout = 5s;
}  // namespace

HelperSession::HelperSession(std::string dylib, std::shared_ptr<const SettingsStore> settings)
    : dylib_(std::move(dylib)), settings_(std::move(settings)), xpc_() {}

HelperSession::Proxy HelperSession::proxy() {
    std::uint64_t connection;
    {
        std::lock_guard lock(mutex_);
        if (remote_) return remote_;
        connection = ++connections_;
    }
    std::weak_ptr<HelperSession> weak = weak_from_this();
    auto made = xpc_.connectHelper({
        .interrupted =
            [weak] {
                // It restores whatever proxy is kept then, whichever connection it belongs to.
                if (auto self = weak.lock(); self && self->remote()) self->restore();
            },
        .invalidated =
            [weak, connection] {
                if (auto self = weak.lock()) self->dropInvalidated(connection);
            },
    });
    std::lock_guard lock(mutex_);
    // Invalidated while it was being made: the next call connects again.
    if (connection != invalidatedConnection_) remote_ = made;
    return made;
}

void HelperSession::dropInvalidated(std::uint64_t connection) {
    std::lock_guard lock(mutex_);
    invalidatedConnection_ = connection;
    if (connection != connections_) return;
    // The helper that answers the next call may be another build: check it again.
    remote_.reset();
    hasUpdate_.reset();
}

void HelperSession::checkVersionOnce(const Proxy& proxy) {
    {
        std::lock_guard lock(mutex_);
        if (hasUpdate_.has_value()) return;
        hasUpdate_ = false;
    }
    std::weak_ptr<HelperSession> weak = weak_from_this();
    auto apply = [weak](std::optional<bool> updated) {
        if (auto self = weak.lock()) self->applyVersionCheck(updated);
    };
    // A late reply is acted on in full, like one in time: the helper may have been
    // replaced by then.
    xpc_.checkHelperVersion(proxy, {apply, apply});
}

void HelperSession::applyVersionCheck(std::optional<bool> updated) {
    Proxy old;
    {
        std::lock_guard lock(mutex_);
        hasUpdate_ = updated;
        if (updated != true) return;
        // Kept until the reconnection, so that replies still due on the old
        // connection (the "access" that started the check) are delivered.
        old = std::exchange(remote_, nullptr);
        retired_ = old;
    }
    // The old helper process ends; the next connection starts the new executable.
    if (old) old->exitHelper();
    // Even when the old connection was lost during the installation (the old
    // helper ended with it): the new helper gets the settings either way.
    std::weak_ptr<HelperSession> weak = weak_from_this();
    platform::dispatch::mainQueue()->asyncAfter(kReconnectDelay, [weak] {
        if (auto self = weak.lock()) self->reconnect();
    });
}

void HelperSession::reconnect() {
    try {
        proxy();
    } catch (const helper_client::XPCError& error) {
        platform::foundation::printLine("New XPC connection after update error. " + error.localizedDescription());
    }
    Proxy retired;
    {
        std::lock_guard lock(mutex_);
        retired = std::exchange(retired_, nullptr);
    }
    if (remote()) restore();
}

void HelperSession::restore() {
    auto kept = remote();
    if (!kept) return;
    std::weak_ptr<HelperSession> weak = weak_from_this();
    kept->access(dylib_, [weak, kept](bool, std::string, std::string) {
        if (auto self = weak.lock()) self->replay(kept);
    });
}

void HelperSession::replay(const Proxy& proxy) {
    using namespace helper_messages;
    const auto s = settings_->snapshot();
    auto none = [] {};
    sendInit(*proxy, dylib_, s, none);
    if (tunnel::allSet(s, tunnel::kTokenFields)) sendToken(*proxy, dylib_, s, none);
    if (tunnel::allSet(s, tunnel::kHiveFields)) sendHive(*proxy, dylib_, s, none);
    sendForce(*proxy, dylib_, s, none);
    if (tunnel::allSet(s, tunnel::kRuleFields)) sendRule(*proxy, dylib_, s, none);
    if (vpnOn()) sendOn(*proxy, dylib_, s, none);
}

void HelperSession::stopForTermination(std::shared_ptr<platform::dispatch::Semaphore> semaphore) {
    markOff();
    Proxy helper;
    try {
        helper = proxy();
    } catch (const helper_client::XPCError&) {
        semaphore->signal();
        return;
    }
    auto done = std::make_shared<platform::Claim>();
    auto finish = [done, semaphore] {
        if (done->take()) semaphore->signal();
    };
    helper->iosOff(dylib_, finish);
    platform::dispatch::mainQueue()->asyncAfter(kTerminationTimeout, finish);
}

HelperSession::OnCommand HelperSession::commandOn() const {
    std::lock_guard lock(mutex_);
    return OnCommand{offCommands_};
}

void HelperSession::confirmOn(OnCommand command) {
    std::lock_guard lock(mutex_);
    // The last command wins: an "off" sent after this "on" keeps the tunnel off.
    if (command.offCommandsBefore == offCommands_) vpnOn_ = true;
}

void HelperSession::markOff() {
    std::lock_guard lock(mutex_);
    ++offCommands_;
    vpnOn_ = false;
}

HelperSession::Proxy HelperSession::remote() const {
    std::lock_guard lock(mutex_);
    return remote_;
}

std::optional<bool> HelperSession::hasUpdate() const {
    std::lock_guard lock(mutex_);
    return hasUpdate_;
}

bool HelperSession::vpnOn() const {
    std::lock_guard lock(mutex_);
    return vpnOn_;
}

}  // namespace vpn_channel
