#pragma once
// A scriptable privileged helper daemon on the simulated platform. It is served
// through a simulated XPC listener with the same message mapping as the real
// helper, and launchd starts it on demand once it is installed (by `install()` or
// by the host's own successful bless). It records every message it receives and
// answers each one as scripted: at once, after a delay of virtual time, never, or
// by dying (the process ends: the host's pending replies get their error handlers,
// its interruption handler runs, and the next message starts a new process).
//
//     platform::SimulatedPlatform sim;
//     test_support::SimulatedHelper helper(sim);
//     helper.install();
//     helper.setBuild("1.9");
//     helper.setReplyDelay("iosOn", 7s);
//     ... run the host ...
//     EXPECT_EQ(helper.methods(), (std::vector<std::string>{"access", "iosOn"}));
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "helper_client/vdrxpc.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/simulated/simulated_platform.h"

namespace test_support {

// One message as the helper received it. `method` is the protocol method's name
// ("access", "setHive", "getVersionWithCompletion", "inAppUpdateWithPath", ...);
// `args` are its arguments in declaration order, as the protocol's table writes
// them as text: booleans as "true" / "false" and integers in decimal.
struct HelperCall {
    std::string method;
    std::vector<std::string> args;
    friend bool operator==(const HelperCall&, const HelperCall&) = default;
};
void PrintTo(const HelperCall& call, std::ostream* out);

class SimulatedHelper {
public:
    using Duration = platform::dispatch::Duration;
    enum class Mode { replyNow, replyAfterDelay, neverReply, die };

    // Registers the helper's program with launchd; it is not installed yet.
    explicit SimulatedHelper(platform::SimulatedPlatform& sim,
                             std::string serviceName = helper_client::kHelperMachServiceName);
    ~SimulatedHelper();
    SimulatedHelper(const SimulatedHelper&) = delete;
    SimulatedHelper& operator=(const SimulatedHelper&) = delete;

    // Installation, as a successful bless leaves it: the file at the install path
    // and the service launchable. `uninstall` undoes both and ends the process.
    void install();
    void uninstall();
    bool installed() const;
    std::string installPath() const;

    // The process.
    bool running() const;
    std::size_t launchCount() const;
    // The process ends now (a crash); launchd starts it again on the next message.
    void die();

    // What it reports. `setBuild` changes the installed executable and the running
    // process alike; `setBuildAfterBless` is the build that the host's next
    // successful bless puts in place, reported by the processes started after it.
    void setVersion(std::string version);
    void setBuild(std::string build);
    void setBuildAfterBless(std::string build);
    std::string build() const;
    void setAccessReply(bool ok, std::string code = "", std::string name = "");
    void setTunnelVersion(std::string version);
    // The error `inAppUpdateWithPath` replies with; nothing means success.
    void setUpdateError(std::optional<platform::foundation::Error> error);

    // How it answers: for every method, or for one by name (which wins).
    // `exitHelper` always ends the process.
    void setMode(Mode mode, Duration delay = Duration::zero());
    void setMode(const std::string& method, Mode mode, Duration delay = Duration::zero());
    void replyNow() { setMode(Mode::replyNow); }
    void replyNow(const std::string& method) { setMode(method, Mode::replyNow); }
    void setReplyDelay(Duration delay) { setMode(Mode::replyAfterDelay, delay); }
    void setReplyDelay(const std::string& method, Duration delay) { setMode(method, Mode::replyAfterDelay, delay); }
    void neverReply() { setMode(Mode::neverReply); }
    void neverReply(const std::string& method) { setMode(method, Mode::neverReply); }
    void dieOn(const std::string& method) { setMode(method, Mode::die); }
    // The next message, whatever it is, is received and ends the process (once).
    void dieOnNextMessage();
    // Every method back to replying at once.
    void resetModes();

    // What it received, in order, across processes.
    std::vector<HelperCall> calls() const;
    std::vector<std::string> methods() const;
    std::vector<HelperCall> callsTo(const std::string& method) const;
    void clearCalls();
    // Messages that could not be read (and were not answered).
    std::size_t rejectedMessages() const;

    class State;

private:
    platform::SimulatedPlatform& sim_;
    std::shared_ptr<State> state_;
    int blessObserver_ = 0;
};

}  // namespace test_support
