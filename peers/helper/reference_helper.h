#pragma once
// The reference helper daemon's answers to VDRHelperProtocol. It is a stand-in: it
// loads the tunnel core library and hands it the device report, keeps the tunnel's
// state and settings in memory, and installs signed updates, but it brings up no
// network. Every call is first written to the journal (the access token masked).
//
// Called from the queues of several connections at once; its state has a lock.
// Updates run one at a time on their own queue, so a long installer holds up no
// connection; each is handed the peer that asked for it (see UpdateInstaller). A
// caller gets `Busy` at once while two of its own, or eight in all, wait or run.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "helper_client/vdr_helper_protocol.h"
#include "peers/helper/call_journal.h"
#include "peers/helper/helper_settings.h"
#include "peers/helper/update_installer.h"
#include "platform/dispatch/dispatch.h"

namespace peers::helper {

class ReferenceHelper : public helper_client::VDRHelperProtocol {
public:
    // What the tunnel would run with: on or off, and the last value of every
    // setting by its argument name ("ip", "hive", "token", "state", "tlsMode", ...).
    struct TunnelState {
        bool on = false;
        std::map<std::string, std::string> settings;
    };

    // `exit` ends the process; it is called after exitHelper's journal line.
    ReferenceHelper(HelperSettings settings, CallJournal journal, UpdateInstaller installer,
                    std::shared_ptr<platform::dispatch::Queue> updateQueue, std::function<void()> exit);

    void exitHelper() override;
    void getVersionWithCompletion(VersionReply reply) override;
    void access(const std::string& lib, AccessReply completion) override;
    void tunnelInit(const std::string& lib, const std::string& deviceApp, const std::string& deviceName,
                    const std::string& deviceBrand, const std::string& deviceModel, const std::string& deviceOsVersion,
                    EmptyReply completion) override;
    void getTunnelVersion(const std::string& lib, TextReply completion) override;
    void iosOn(const std::string& lib, const std::string& tlsMode, const std::string& dnsMode, bool useProxy,
               EmptyReply completion) override;
    void iosOff(const std::string& lib, EmptyReply completion) override;
    void setHive(const std::string& lib, const std::string& ip, const std::string& port, const std::string& hive,
                 const std::string& dnsProtocol, const std::string& uploadSpeedLimit,
                 const std::string& downloadSpeedLimit, const std::string& ipv6Enable, EmptyReply completion) override;
    void setToken(const std::string& lib, const std::string& app, const std::string& uid, const std::string& token,
                  const std::string& device, const std::string& version, EmptyReply completion) override;
    void setForce(const std::string& lib, const std::string& state, EmptyReply completion) override;
    void setRule(const std::string& lib, const std::string& rules, EmptyReply completion) override;
    void inAppUpdateWithPath(const std::string& path, std::int32_t processID, ErrorReply reply) override;

    TunnelState tunnelState() const;

private:
    // Writes the call of `method` with `args` to the journal, its secrets masked.
    template <typename Method, typename... Args>
    void journal(const Method& method, const Args&... args) const;
    // Keeps every argument of the call as the last value of the setting of its
    // name, and sets the tunnel on or off, if told to.
    template <typename Method, typename... Args>
    void keep(std::optional<bool> on, const Method& method, const Args&... args);

    const HelperSettings settings_;
    const CallJournal journal_;
    // Updates run one at a time and may each take long; those waiting or running
    // are bounded, per calling process and in all, so that no peer parks requests
    // (and the memory they hold) without end.
    class WaitingUpdates {
    public:
        static constexpr int kMaxWaitingPerProcess = 2;
        static constexpr int kMaxWaiting = 8;
        // False when the caller, or everyone, has as many as allowed.
        bool enter(std::int32_t process);
        void leave(std::int32_t process);

    private:
        std::mutex mutex_;
        int total_ = 0;
        std::map<std::int32_t, int> byProcess_;
    };

    const std::shared_ptr<const UpdateInstaller> installer_;
    const std::shared_ptr<platform::dispatch::Queue> updateQueue_;
    const std::shared_ptr<WaitingUpdates> updates_ = std::make_shared<WaitingUpdates>();
    const std::function<void()> exit_;

    mutable std::mutex mutex_;
    TunnelState state_;
};

}  // namespace peers::helper
