#pragma once
// The VPN handler's connection to the privileged helper over the life of the process.
// It owns the helper proxy and keeps the helper in step:
//
//   proxy()            no proxy --connect (maybe install)--> proxy kept
//   checkVersionOnce   hasUpdate absent --> false, version check started
//     check result true: exitHelper to the old helper if a proxy is kept, proxy
//       retired (its connection kept, so replies due on it arrive); 2 s later:
//       connect again if nothing did meanwhile, let the retired proxy go, restore
//   interruption       (a proxy is held) restore
//   invalidation       of the current connection: proxy and version result dropped,
//                      so the next call connects (and checks) again
//   restore            access, and on its reply (any) replay the settings
//   stopForTermination tunnel marked off; iosOff; the semaphore signalled once, by the
//                      reply or 5 s later
//
// Nothing here answers a channel call; the helper backend does. Calls and the
// version check's result arrive on the main thread; the connection's handlers and
// replies run on its queue. `mutex_`
// guards the state below and is never held while calling out.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "helper_client/vdrxpc.h"
#include "platform/dispatch/dispatch.h"
#include "vpn_channel/settings_store.h"

namespace vpn_channel {

class HelperSession : public std::enable_shared_from_this<HelperSession> {
public:
    using Proxy = std::shared_ptr<helper_client::HelperProxy>;

    // `settings` is what a replay sends; nothing connects until a call needs the helper.
    HelperSession(std::string dylib, std::shared_ptr<const SettingsStore> settings);

    // The kept proxy, or a new one (installing the helper first when its file is
    // missing). Throws helper_client::XPCError; then no proxy is kept.
    Proxy proxy();
    // Starts the version check unless one ran or runs already.
    void checkVersionOnce(const Proxy& proxy);

    // Whether the tunnel is meant to be on: what a replay restores. An "on" is
    // noted when it is sent and confirmed by its reply; an "off" sent in between wins.
    struct OnCommand {
        std::uint64_t offCommandsBefore;
    };
    OnCommand commandOn() const;
    void confirmOn(OnCommand command);
    void markOff();

    // Turns the tunnel off through the helper and signals `semaphore` once, when the
    // helper replies or after the termination time-out, or at once when no
    // connection can be made.
    void stopForTermination(std::shared_ptr<platform::dispatch::Semaphore> semaphore);

    const std::string& dylib() const { return dylib_; }
    Proxy remote() const;
    std::optional<bool> hasUpdate() const;
    bool vpnOn() const;

private:
    void applyVersionCheck(std::optional<bool> updated);
    // Forgets the proxy when `connection` is the current one and can no longer reach
    // the helper.
    void dropInvalidated(std::uint64_t connection);
    void reconnect();
    void restore();
    void replay(const Proxy& proxy);

    const std::string dylib_;
    const std::shared_ptr<const SettingsStore> settings_;
    const helper_client::VDRXPC xpc_;
    mutable std::mutex mutex_;
    Proxy remote_;
    // The proxy an update replaced, until the reconnection after it.
    Proxy retired_;
    // Connections made so far, and the last one found invalidated.
    std::uint64_t connections_ = 0;
    std::uint64_t invalidatedConnection_ = 0;
    std::optional<bool> hasUpdate_;
    bool vpnOn_ = false;
    std::uint64_t offCommands_ = 0;
};

}  // namespace vpn_channel
