/*
 * Drives the plug-in in helper mode through interruptions, broken connections, helper updates and
 * shutdown, against a simulated helper and a simulated clock. Each test makes calls, advances the
 * clock, then compares the plug-in's answers and its `vpnOn`, `hasUpdate` and `remote` state, or
 * the messages the helper recorded, with what is expected. Recorded messages pile up until
 * cleared, so tests clear them just before the step they measure. The update and termination
 * fixtures extend the base one, which installs the helper but leaves creating the plug-in to
 * `connect` or to the derived fixture.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/dispatch/dispatch.h"
#include "tests/support/simulated_helper.h"
#include "tests/vpn_channel/plugin_fixture.h"

namespace vpn_channel::testing {
namespace {
using namespace std::chrono_literals;
using test_support::HelperCall;
using test_support::SimulatedHelper;

class HelperLifecycleTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        helper.install();
    }

    // Leaves a connected plug-in and an empty record, so the messages sent while connecting stay
    // out of a test's expectations. A failed ASSERT here returns from this method only; the
    // calling test still goes on.
    void connect() {
        plugin = makePlugin(false);
        call(*plugin, "access");
        sim.clock().runUntilIdle();
        ASSERT_NE(plugin->remote(), nullptr);
        helper.clearCalls();
    }

    // The helper process ends; the next message starts it again and the plug-in
    // restores its state there.
    std::vector<HelperCall> replayAfterInterruption() {
        // No message is sent by the test after the death: the `access` that opens the replay is
        // what starts the helper again. The whole record is returned, so a caller that has sent
        // messages since `connect` must clear it first.
        helper.die();
        sim.clock().runUntilIdle();
        return helper.calls();
    }

    // Members are destroyed in reverse order, so the plug-in reference held here is released
    // before the helper it talks to.
    SimulatedHelper helper{sim};
    std::shared_ptr<VPNPlugin> plugin;
};

// With nothing stored, `tunnelInit` carries five empty texts after the library path and `setForce`
// carries "on", the value used until a state is set. Token, hive, rule and tunnel start are left
// out.
TEST_F(HelperLifecycleTest, ReplayWithNothingStoredSendsAccessThenTheTwoAlwaysSentMessages) {
    connect();
    EXPECT_EQ(replayAfterInterruption(), (std::vector<HelperCall>{
                                             {"access", {kDylib}},
                                             {"tunnelInit", {kDylib, "", "", "", "", ""}},
                                             {"setForce", {kDylib, "on"}},
                                         }));
}

// The tunnel start comes last, after the settings it runs with. Absent optional values are filled
// in on the way: without a DNS protocol and speed limits `setHive` carries "tls", "6400" and "0",
// and without a TLS mode `iosOn` carries "0".
TEST_F(HelperLifecycleTest, ReplaySendsEveryStoredSettingInOrder) {
    connect();
    call(*plugin, "init", map({{"app", "a"}, {"device_name", "n"}, {"device_brand", "b"}, {"device_model", "m"},
                               {"device_os_version", "o"}}));
    call(*plugin, "set_token", map({{"app", "A"}, {"uid", "u"}, {"token", "t"}, {"device", "d"}, {"version", "v"}}));
    call(*plugin, "set_hive", map({{"ip", "1.2.3.4"}, {"port", "443"}, {"hive", "h"}, {"ipv6Enable", "on"}}));
    call(*plugin, "set_force_routing", map({{"state", "0"}}));
    call(*plugin, "set_rule", map({{"rules", "r"}}));
    call(*plugin, "on", map({{"dnsMode", "dm"}, {"useProxy", "1"}}));
    sim.clock().runUntilIdle();
    // The replay includes `iosOn` only while this mark is set, so the test stops here if the start
    // did not succeed.
    ASSERT_TRUE(plugin->vpnOn());
    helper.clearCalls();

    EXPECT_EQ(replayAfterInterruption(),
              (std::vector<HelperCall>{
                  {"access", {kDylib}},
                  {"tunnelInit", {kDylib, "a", "n", "b", "m", "o"}},
                  {"setToken", {kDylib, "A", "u", "t", "d", "v"}},
                  {"setHive", {kDylib, "1.2.3.4", "443", "h", "tls", "6400", "0", "on"}},
                  {"setForce", {kDylib, "0"}},
                  {"setRule", {kDylib, "r"}},
                  {"iosOn", {kDylib, "0", "dm", "true"}},
              }));
}

// The token call lacks `version` and the hive call lacks `hive`. A group with a gap is left out of
// the replay as a whole, rather than sent with an empty text in the gap.
TEST_F(HelperLifecycleTest, ReplaySkipsIncompleteAccountAndServerValues) {
    connect();
    helper.neverReply();  // the values are stored, whatever the helper does
    call(*plugin, "set_token", map({{"app", "A"}, {"uid", "u"}, {"token", "t"}, {"device", "d"}}));
    call(*plugin, "set_hive", map({{"ip", "1.2.3.4"}, {"port", "443"}}));
    sim.clock().fastForwardUntilNoTasksRemain();
    // The replay's own `access` needs a reply, or nothing would follow it and the test would not
    // show which settings are skipped.
    helper.resetModes();
    helper.clearCalls();
    replayAfterInterruption();
    EXPECT_EQ(helper.methods(), (std::vector<std::string>{"access", "tunnelInit", "setForce"}));
}

// The reply to `access` is the gate for the rest of the replay: without it the settings are held
// back, and the record ends after one message.
TEST_F(HelperLifecycleTest, NothingIsReplayedWhenTheRestoringAccessGetsNoReply) {
    connect();
    helper.neverReply("access");
    EXPECT_EQ(replayAfterInterruption(), (std::vector<HelperCall>{{"access", {kDylib}}}));
}

// The reply to "on" lands at 2 s, well inside the 5 s time-out, so by itself it would mark the
// tunnel on. The "off" sent meanwhile must win, although both calls are answered null.
TEST_F(HelperLifecycleTest, AnOffSentBeforeTheOnReplyKeepsTheTunnelOff) {
    connect();
    helper.setReplyDelay("iosOn", 2s);
    auto on = call(*plugin, "on");
    auto off = call(*plugin, "off");
    sim.clock().fastForwardBy(3s);
    EXPECT_ONLY_ANSWER(on, null());
    EXPECT_ONLY_ANSWER(off, null());
    EXPECT_FALSE(plugin->vpnOn());

    helper.clearCalls();
    // The mark also decides what a restarted helper is told: had the overtaken reply set it, this
    // replay would turn the tunnel on against the user's last request.
    replayAfterInterruption();
    EXPECT_TRUE(helper.callsTo("iosOn").empty());

    // An "on" after the "off" counts again.
    helper.replyNow("iosOn");
    call(*plugin, "on");
    sim.clock().runUntilIdle();
    EXPECT_TRUE(plugin->vpnOn());
}

// Unlike an interruption, where the plug-in restores the helper by itself, an invalidated
// connection is given up together with the version result. `hasUpdate` goes from false (checked,
// no update) to empty (no result), which makes the next `access` check again.
TEST_F(HelperLifecycleTest, AnInvalidatedConnectionIsDroppedAndTheNextCallConnectsAndChecksAgain) {
    connect();
    ASSERT_EQ(plugin->hasUpdate(), false);
    sim.xpc().breakConnections(helper_client::kHelperMachServiceName);
    auto lost = call(*plugin, "set_rule", map({{"rules", "r"}}));
    sim.clock().runUntilIdle();
    EXPECT_EQ(plugin->remote(), nullptr);
    EXPECT_EQ(plugin->hasUpdate(), std::nullopt);
    // The lost message never gets a reply, so its answer is the null of the 5 s time-out.
    sim.clock().fastForwardBy(5s);
    EXPECT_ONLY_ANSWER(lost, null());

    helper.clearCalls();
    auto access = call(*plugin, "access");
    sim.clock().runUntilIdle();
    EXPECT_ONLY_ANSWER(access, null());
    EXPECT_NE(plugin->remote(), nullptr);
    // A connection made by an ordinary call does not replay the settings: only the version request
    // and the call itself are sent.
    EXPECT_EQ(helper.methods(), (std::vector<std::string>{"getVersionWithCompletion", "access"}));

    // When connecting again fails, the call gets the connection path's error; "off"
    // clears the mark all the same.
    call(*plugin, "on");
    sim.clock().runUntilIdle();
    ASSERT_TRUE(plugin->vpnOn());
    sim.xpc().breakConnections(helper_client::kHelperMachServiceName);
    call(*plugin, "set_rule", map({{"rules", "r"}}));
    sim.clock().fastForwardBy(5s);
    helper.uninstall();
    sim.serviceManagement().cancelPrompt();
    auto off = call(*plugin, "off");
    // The error is already there without advancing the clock, since connecting fails within the
    // call. The mark must be cleared even so, or a later replay could start a tunnel the user has
    // turned off.
    EXPECT_FALSE(plugin->vpnOn());
    ASSERT_EQ(off->replies.size(), 1u);
    EXPECT_EQ(std::get<ui::ErrorReply>(off->replies[0]).code, "xpc_connection_error");
}

// Starts each test with an installed helper that is older than the one in the bundle, and with a
// plug-in that has not connected yet, so the first `access` finds the update.
class HelperUpdateTest : public HelperLifecycleTest {
protected:
    void SetUp() override {
        HelperLifecycleTest::SetUp();
        // As plain text "1.10" sorts before "1.9", so these values also show that the build
        // numbers are not ordered as text.
        sim.foundation().bundle().setInfoStrings({{"HelperCFBundleVersion", "1.10"}});
        helper.setBuild("1.9");
        helper.setBuildAfterBless("1.10");
        plugin = makePlugin(false);
    }
};

// The old helper still answers `access`; it is then told to exit and the connection is dropped.
// Two seconds later the plug-in connects by itself and replays the stored settings to the new
// build.
TEST_F(HelperUpdateTest, AnOlderHelperIsReplacedTheOldOneExitsAndTheNewOneGetsTheSettings) {
    call(*plugin, "set_force_routing", map({{"state", "1"}}));
    auto access = call(*plugin, "access");
    sim.clock().runUntilIdle();
    EXPECT_ONLY_ANSWER(access, null());
    EXPECT_EQ(plugin->hasUpdate(), true);
    EXPECT_EQ(plugin->remote(), nullptr);
    EXPECT_EQ(helper.callsTo("exitHelper").size(), 1u);
    EXPECT_EQ(sim.serviceManagement().blessCalls().size(), 1u);
    helper.clearCalls();

    // The two steps pin the delay: nothing is sent up to 1999 ms, and the replay has been sent at
    // 2000 ms.
    sim.clock().fastForwardBy(1999ms);
    EXPECT_TRUE(helper.calls().empty());
    sim.clock().fastForwardBy(1ms);
    EXPECT_NE(plugin->remote(), nullptr);
    EXPECT_EQ(helper.methods(), (std::vector<std::string>{"access", "tunnelInit", "setForce"}));
    // Argument 0 is the library path, so the stored state is argument 1. A "1" here, not the
    // initial "on", shows that the value outlived the replacement.
    EXPECT_EQ(helper.callsTo("setForce")[0].args[1], "1");
    EXPECT_EQ(helper.build(), "1.10");

    // The result is kept: later accesses check no more.
    call(*plugin, "access");
    sim.clock().fastForwardUntilNoTasksRemain();
    EXPECT_TRUE(helper.callsTo("getVersionWithCompletion").empty());
}

// The prompt outlasts the check's time-out: the reply came in time, so the result
// is the installation's, not the time-out's; and the old helper's answer to the
// access that started it all is delivered meanwhile, a refusal included.
TEST_F(HelperUpdateTest, ALongPromptHoldsNeitherTheOldHelpersAnswerNorTheResult) {
    // Eight seconds is longer than the 5 s time-out of the version check, which would otherwise
    // leave the result empty.
    sim.serviceManagement().setPromptDuration(8s);
    helper.setAccessReply(false, "E_SYMBOL", "TunnelStart");
    auto access = call(*plugin, "access");
    sim.clock().runUntilIdle();
    EXPECT_EQ(sim.clock().elapsed(), 8s);  // the prompt was answered
    EXPECT_ONLY_ANSWER(access, error("E_SYMBOL", "Failed to lookup 'TunnelStart'"));
    sim.clock().runUntilIdle();  // the result, posted once the prompt was answered
    EXPECT_EQ(plugin->hasUpdate(), true);
    EXPECT_EQ(helper.callsTo("exitHelper").size(), 1u);
}

// The installation ends the old helper under the host (the service is replaced):
// the connection is lost before the result comes, and the new helper still gets
// the settings.
TEST_F(HelperUpdateTest, AConnectionLostDuringTheInstallationIsMadeAgainAndRestored) {
    sim.serviceManagement().setPromptDuration(1s);
    call(*plugin, "set_force_routing", map({{"state", "1"}}));
    call(*plugin, "access");
    // Runs halfway through the 1 s prompt on a queue of its own, so the helper vanishes while the
    // installation is still waiting for the user.
    platform::dispatch::makeSerialQueue("service replaced")->asyncAfter(500ms, [this] { helper.uninstall(); });
    sim.clock().runUntilIdle();
    sim.clock().runUntilIdle();  // the result, posted once the prompt was answered
    // The two-second delay has not begun to elapse yet, so the missing connection below is the
    // loss itself and not a failed reconnection.
    ASSERT_EQ(sim.clock().elapsed(), 1s);
    EXPECT_EQ(plugin->hasUpdate(), true);
    EXPECT_EQ(plugin->remote(), nullptr);
    helper.clearCalls();

    sim.clock().fastForwardBy(2s);
    EXPECT_NE(plugin->remote(), nullptr);
    EXPECT_EQ(helper.methods(), (std::vector<std::string>{"access", "tunnelInit", "setForce"}));
    EXPECT_EQ(helper.build(), "1.10");
}

// The check's time-out leaves the result absent; the reply that comes later is
// acted on in full.
TEST_F(HelperUpdateTest, ALateVersionReplyStillReplacesTheHelperAndReplays) {
    // The timeline is 5 s for the time-out, 6 s for the version reply with the replacement, and 8
    // s for the reconnection and replay.
    helper.setReplyDelay("getVersionWithCompletion", 6s);
    call(*plugin, "set_force_routing", map({{"state", "1"}}));
    call(*plugin, "access");
    sim.clock().fastForwardBy(5s);
    EXPECT_EQ(plugin->hasUpdate(), std::nullopt);
    // A check without a result is no reason to drop the connection; the old helper stays in use
    // until the reply proves it outdated.
    EXPECT_NE(plugin->remote(), nullptr);

    sim.clock().fastForwardBy(1s);
    EXPECT_EQ(plugin->hasUpdate(), true);
    EXPECT_EQ(plugin->remote(), nullptr);
    EXPECT_EQ(helper.callsTo("exitHelper").size(), 1u);
    helper.clearCalls();

    sim.clock().fastForwardBy(2s);
    EXPECT_NE(plugin->remote(), nullptr);
    EXPECT_EQ(helper.methods(), (std::vector<std::string>{"access", "tunnelInit", "setForce"}));
    EXPECT_EQ(helper.build(), "1.10");
}

TEST_F(HelperUpdateTest, ACallDuringTheTwoSecondsConnectsItselfAndTheReconnectionOnlyRestores) {
    call(*plugin, "access");
    sim.clock().runUntilIdle();
    ASSERT_EQ(plugin->remote(), nullptr);
    helper.clearCalls();

    sim.clock().fastForwardBy(1s);
    auto rule = call(*plugin, "set_rule", map({{"rules", "r"}}));
    sim.clock().runUntilIdle();
    EXPECT_ONLY_ANSWER(rule, null());
    // Kept to show below that the reconnection at 2 s reuses this connection instead of opening a
    // second one.
    const auto proxy = plugin->remote();
    ASSERT_NE(proxy, nullptr);

    sim.clock().fastForwardBy(1s);
    EXPECT_EQ(plugin->remote(), proxy);
    // The first `setRule` is the call itself, sent at 1 s. The rest is the replay at 2 s, which
    // sends the rule again because it is stored by then.
    EXPECT_EQ(helper.methods(),
              (std::vector<std::string>{"setRule", "access", "tunnelInit", "setForce", "setRule"}));
    EXPECT_EQ(helper.callsTo("exitHelper").size(), 0u);
}

// With the helper gone and the prompt cancelled, the reconnection at 2 s cannot install it. No
// call is waiting for that failure, so it goes to standard output instead of to an answer.
TEST_F(HelperUpdateTest, AFailedReconnectionIsReportedOnceAndTheNextCallConnects) {
    call(*plugin, "access");
    sim.clock().runUntilIdle();
    sim.serviceManagement().cancelPrompt();
    helper.uninstall();
    sim.clock().fastForwardBy(2s);
    EXPECT_EQ(sim.foundation().standardOutput().back(),
              "New XPC connection after update error. Helper installation error. Unable to get a valid loading "
              "authorization reference to load Helper daemon");
    EXPECT_EQ(plugin->remote(), nullptr);

    // The next call connects: the helper is installed again (the prompt allowed
    // now), then it gets the call.
    sim.serviceManagement().setRightsAuthorizationStatus(platform::service_management::errAuthorizationSuccess);
    helper.clearCalls();
    auto rule = call(*plugin, "set_rule", map({{"rules", "r"}}));
    sim.clock().runUntilIdle();
    EXPECT_ONLY_ANSWER(rule, null());
    EXPECT_NE(plugin->remote(), nullptr);
    // The new connection comes from an ordinary call, so neither a version request nor a replay
    // goes with it.
    EXPECT_EQ(helper.methods(), (std::vector<std::string>{"setRule"}));
}

class TerminationTest : public HelperLifecycleTest {
protected:
    // Waits as the application does at termination; returns whether signalled.
    bool terminate() {
        auto semaphore = platform::dispatch::makeSemaphore(0);
        plugin->stopForTermination(semaphore);
        // Waiting lets simulated time pass, so an unsignalled semaphore returns false once the
        // clock has moved 5 s.
        return semaphore->wait(platform::dispatch::now() + 5s);
    }
};

TEST_F(TerminationTest, TheReplyEndsTheWaitAtOnce) {
    connect();
    call(*plugin, "on");
    sim.clock().runUntilIdle();
    helper.clearCalls();
    const auto before = sim.clock().elapsed();
    EXPECT_TRUE(terminate());
    EXPECT_EQ(sim.clock().elapsed(), before);
    EXPECT_FALSE(plugin->vpnOn());
    EXPECT_EQ(helper.calls(), (std::vector<HelperCall>{{"iosOff", {kDylib}}}));
}

// Without a reply nothing signals the semaphore, and the limit of the wait itself, not an answer
// from the plug-in, ends it.
TEST_F(TerminationTest, ASilentHelperIsWaitedForFiveSeconds) {
    connect();
    helper.neverReply("iosOff");
    const auto before = sim.clock().elapsed();
    EXPECT_FALSE(terminate());
    EXPECT_EQ(sim.clock().elapsed() - before, 5s);
}

// Covers both outcomes of a missing helper at termination: it is installed just to receive
// `iosOff`, or the installation fails and the semaphore must be signalled at once, since no reply
// will ever do it.
TEST_F(TerminationTest, WithoutAConnectionTheHelperIsInstalledFirstOrTheWaitEndsAtOnce) {
    helper.uninstall();
    plugin = makePlugin(false);
    EXPECT_TRUE(terminate());  // installed (prompt allowed), connected, turned off
    EXPECT_EQ(sim.serviceManagement().promptCount(), 1u);
    EXPECT_EQ(helper.methods(), (std::vector<std::string>{"iosOff"}));

    helper.uninstall();
    sim.serviceManagement().cancelPrompt();
    plugin = makePlugin(false);
    helper.clearCalls();
    const auto before = sim.clock().elapsed();
    // True means signalled, not turned off: no message was sent, and the clock has not moved.
    EXPECT_TRUE(terminate());
    EXPECT_EQ(sim.clock().elapsed(), before);
    EXPECT_TRUE(helper.calls().empty());
}

}  // namespace
}  // namespace vpn_channel::testing
