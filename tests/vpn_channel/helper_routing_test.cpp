/*
 * Shows how each interface method becomes one helper message and when its caller gets an answer. A
 * shared table pairs methods and arguments with the expected message, and runs against a helper
 * that replies late, one that stays silent, and one that cannot be installed. Answers come from
 * the reply, from a 5 s time-out, or at once when a required value is missing or the message
 * cannot be sent. Further tests cover refused access, repeated calls and the version check that
 * goes with `access`.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/xpc/xpc.h"
#include "tests/support/simulated_helper.h"
#include "tests/vpn_channel/plugin_fixture.h"

namespace vpn_channel::testing {
namespace {
using namespace std::chrono_literals;
using test_support::HelperCall;
using test_support::SimulatedHelper;

// The helper is installed but nothing is connected yet; the first call that has something to send
// makes the connection. Tests can thus also show that a call made none.
class HelperModeTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        helper.install();
        plugin = makePlugin(false);
    }

    // Calls `method` and returns its answers, leaving the clock where it was.
    std::shared_ptr<Answers> send(const std::string& method, ui::Value args = {}) {
        return call(*plugin, method, std::move(args));
    }

    SimulatedHelper helper{sim};
    std::shared_ptr<VPNPlugin> plugin;
};

struct Routed {
    const char* method;
    ui::Value args;
    HelperCall expected;
};

// Built anew on every call. `access` comes first, so it is also the row that sets off the version
// request when a test runs the table on a new plug-in.
std::vector<Routed> routedMethods() {
    // The rows also fix the conversions: `useProxy` "x" becomes "true" and an absent one "false",
    // and an absent OS version becomes empty text. An empty value counts as present, so
    // `dnsProtocol` "" stays "" where an absent one becomes "tls", and an empty `ip` is still
    // sent. The quote in the rules passes unescaped.
    return {
        {"access", {}, {"access", {kDylib}}},
        {"init",
         map({{"app", "a"}, {"device_name", "n"}, {"device_brand", "b"}, {"device_model", "m"}}),
         {"tunnelInit", {kDylib, "a", "n", "b", "m", ""}}},
        {"on", map({{"tlsMode", "2"}, {"dnsMode", "d"}, {"useProxy", "x"}}),
         {"iosOn", {kDylib, "2", "d", "true"}}},
        {"on", {}, {"iosOn", {kDylib, "0", "", "false"}}},
        {"off", {}, {"iosOff", {kDylib}}},
        {"set_hive", map({{"ip", "1.2.3.4"}, {"port", "443"}, {"hive", "h"}}),
         {"setHive", {kDylib, "1.2.3.4", "443", "h", "tls", "6400", "0", "off"}}},
        {"set_hive",
         map({{"ip", ""}, {"port", "1"}, {"hive", "h"}, {"dnsProtocol", ""}, {"uploadSpeedLimit", "9"},
                          {"downloadSpeedLimit", "8"}, {"ipv6Enable", "on"}}),
         {"setHive", {kDylib, "", "1", "h", "", "9", "8", "on"}}},
        {"set_token",
         map({{"app", "a"}, {"uid", "u"}, {"token", "t"}, {"device", "d"}, {"version", "v"}}),
         {"setToken", {kDylib, "a", "u", "t", "d", "v"}}},
        {"set_force_routing", map({{"state", "1"}}), {"setForce", {kDylib, "1"}}},
        {"set_rule", map({{"rules", "a\"b"}}), {"setRule", {kDylib, "a\"b"}}},
    };
}

// Stops 1 ms before the reply and then on it, so an answer given on sending, or left to the
// time-out, would fail.
TEST_F(HelperModeTest, EachOperationSendsItsMessageAndAnswersOnTheReply) {
    helper.setReplyDelay(1s);
    for (const auto& routed : routedMethods()) {
        SCOPED_TRACE(routed.method);
        helper.clearCalls();
        auto answers = send(routed.method, routed.args);
        sim.clock().fastForwardBy(999ms);
        EXPECT_FALSE(answers->answered());
        sim.clock().fastForwardBy(1ms);
        EXPECT_ONLY_ANSWER(answers, null());
        // Filtered by method because the first `access` also sends a version request, which would
        // upset a comparison of the whole record.
        EXPECT_EQ(helper.callsTo(routed.expected.method), std::vector<HelperCall>{routed.expected});
        // Runs past the 5 s time-out as well, which must not add a second answer.
        sim.clock().fastForwardUntilNoTasksRemain();
        EXPECT_EQ(answers->replies.size(), 1u);
    }
}

// The silence covers the version request too, so this also shows that an unfinished check does not
// hold up the answer to `access`.
TEST_F(HelperModeTest, EachOperationAnswersNullAfterFiveSecondsWhenTheHelperIsSilent) {
    helper.neverReply();
    for (const auto& routed : routedMethods()) {
        SCOPED_TRACE(routed.method);
        auto answers = send(routed.method, routed.args);
        sim.clock().fastForwardBy(4999ms);
        EXPECT_FALSE(answers->answered());
        sim.clock().fastForwardBy(1ms);
        EXPECT_ONLY_ANSWER(answers, null());
    }
    EXPECT_EQ(ui::Audit::counts().refusedSecondAnswers, 0u);
}

// The first reply arrives at 6 s, after the caller was answered at 5 s, and changes neither the
// answer nor the mark. The second arrives at 2 s and sets the mark.
TEST_F(HelperModeTest, OnlyAnOnReplyBeforeTheTimeOutMarksTheTunnelOn) {
    helper.setReplyDelay("iosOn", 6s);
    auto late = send("on");
    sim.clock().fastForwardBy(5s);
    EXPECT_ONLY_ANSWER(late, null());
    sim.clock().fastForwardBy(2s);
    EXPECT_EQ(late->replies.size(), 1u);
    EXPECT_FALSE(plugin->vpnOn());

    helper.setReplyDelay("iosOn", 2s);
    auto inTime = send("on");
    sim.clock().fastForwardBy(2s);
    EXPECT_ONLY_ANSWER(inTime, null());
    EXPECT_TRUE(plugin->vpnOn());

    // "off" clears it first, whatever the helper does.
    helper.neverReply("iosOff");
    // The clock is not advanced before the mark is read, so it must be cleared within the call and
    // not on the reply.
    send("off");
    EXPECT_FALSE(plugin->vpnOn());
}

// A message the transport cannot carry is refused at once, not answered null by
// the time-out as if the helper had applied it; the connection goes on.
TEST_F(HelperModeTest, AMessageTooLargeToSendAnswersTheConnectionErrorAtOnce) {
    // The text alone is as long as the whole message may be, so together with the method and the
    // library path it goes over the limit.
    const std::string tooLong(platform::xpc::kMaxMessageBytes, 'r');
    for (const char* method : {"set_rule", "on"}) {
        SCOPED_TRACE(method);
        const ui::Value args = std::string(method) == "on" ? map({{"dnsMode", tooLong}}) : map({{"rules", tooLong}});
        auto answers = send(method, args);
        sim.clock().runUntilIdle();
        EXPECT_ONLY_ANSWER(answers, error("xpc_connection_error", "The message is too large to send."));
    }
    // A start that was never sent must not mark the tunnel on, and the helper has seen neither
    // message.
    EXPECT_FALSE(plugin->vpnOn());
    EXPECT_TRUE(helper.calls().empty());

    auto rule = send("set_rule", map({{"rules", "r"}}));
    sim.clock().fastForwardUntilNoTasksRemain();
    EXPECT_ONLY_ANSWER(rule, null());
}

// The replies are due at 3 s and 4 s. At 3 s only the first caller may be answered, so an answer
// must stay tied to its own request and not to the latest one.
TEST_F(HelperModeTest, TwoCallsInARowEachGetTheirOwnAnswer) {
    helper.setReplyDelay("iosOn", 3s);
    auto first = send("on");
    sim.clock().fastForwardBy(1s);
    auto second = send("on");
    sim.clock().fastForwardBy(2s);
    EXPECT_ONLY_ANSWER(first, null());
    EXPECT_FALSE(second->answered());
    sim.clock().fastForwardUntilNoTasksRemain();
    EXPECT_ONLY_ANSWER(second, null());
}

// Absent and null both count as missing, as the `set_rule` row shows with a null value; empty text
// does not. The answers are read without advancing the clock.
TEST_F(HelperModeTest, AMissingRequiredValueAnswersAtOnceAndSendsNothing) {
    const std::vector<std::pair<const char*, ui::Value>> cases = {
        {"set_hive", map({{"ip", "1"}, {"port", "2"}})},
        {"set_token", map({{"app", "a"}, {"uid", "u"}, {"token", "t"}, {"device", "d"}})},
        {"set_force_routing", {}},
        {"set_rule", map({{"rules", ui::Value()}})},
    };
    for (const auto& [method, args] : cases) {
        SCOPED_TRACE(method);
        EXPECT_ONLY_ANSWER(send(method, args), null());
    }
    EXPECT_TRUE(helper.calls().empty());
    EXPECT_EQ(plugin->remote(), nullptr);  // not even a connection
    // No time-out was armed either, as the calls were already answered.
    EXPECT_EQ(sim.clock().pendingTaskCount(), 0u);
}

// The helper's refusal carries a code and a symbol name. The code is passed on as it is, and the
// symbol is put into the message unless a loader error text takes its place.
TEST_F(HelperModeTest, ARefusedAccessBecomesAChannelErrorWithTheHelpersCode) {
    helper.setAccessReply(false, "E_SYMBOL", "TunnelStart");
    auto answers = send("access");
    sim.clock().runUntilIdle();
    EXPECT_ONLY_ANSWER(answers, error("E_SYMBOL", "Failed to lookup 'TunnelStart'"));

    // A loader error pending on the replying thread is the better reason.
    sim.foundation().setPendingDynamicLoaderError("core.dylib: undefined symbol: TunnelStart");
    auto withLoaderError = send("access");
    sim.clock().runUntilIdle();
    EXPECT_ONLY_ANSWER(withLoaderError, error("E_SYMBOL", "core.dylib: undefined symbol: TunnelStart"));
}

TEST_F(HelperModeTest, TheVersionCheckStartsOnlyWhileItHasNoResult) {
    auto countVersionRequests = [&] { return helper.callsTo("getVersionWithCompletion").size(); };
    send("access");
    sim.clock().runUntilIdle();
    EXPECT_EQ(helper.methods(), (std::vector<std::string>{"getVersionWithCompletion", "access"}));
    EXPECT_EQ(plugin->hasUpdate(), false);

    send("access");
    sim.clock().runUntilIdle();
    EXPECT_EQ(countVersionRequests(), 1u);

    // A check that times out leaves no result, so the next access checks again.
    auto fresh = std::make_shared<VPNPlugin>();
    helper.neverReply("getVersionWithCompletion");
    call(*fresh, "access");
    sim.clock().fastForwardBy(5s);
    EXPECT_EQ(fresh->hasUpdate(), std::nullopt);
    call(*fresh, "access");
    sim.clock().runUntilIdle();
    // One request came from the fixture's plug-in and two from `fresh`, whose timed-out check
    // counts as well.
    EXPECT_EQ(countVersionRequests(), 3u);
    EXPECT_EQ(fresh->hasUpdate(), false);
}

// The helper is absent and the prompt is refused, so each attempt to connect fails inside the
// call, before anything is sent.
class UnreachableHelperTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        sim.serviceManagement().cancelPrompt();
        plugin = makePlugin(false);
    }
    SimulatedHelper helper{sim};  // not installed
    std::shared_ptr<VPNPlugin> plugin;
};

// The clock is never advanced: the error has to be there when the call returns, with no time-out
// left behind to answer again later.
TEST_F(UnreachableHelperTest, EveryHelperMethodAnswersTheConnectionErrorAndArmsNoTimeOut) {
    const std::string message =
        "Helper installation error. Unable to get a valid loading authorization reference to load Helper daemon";
    for (const auto& routed : routedMethods()) {
        SCOPED_TRACE(routed.method);
        EXPECT_ONLY_ANSWER(call(*plugin, routed.method, routed.args), error("xpc_connection_error", message));
        EXPECT_EQ(sim.clock().pendingTaskCount(), 0u);
        EXPECT_EQ(plugin->remote(), nullptr);
    }
    // Each call tried again: one prompt per call, nothing ever sent.
    EXPECT_EQ(sim.serviceManagement().promptCount(), routedMethods().size());
    EXPECT_TRUE(helper.calls().empty());
    EXPECT_EQ(sim.serviceManagement().liveReferences(), 0u);
}

// `init` has two receivers. The core library gets its report first, with absent values as empty
// text, and keeps it although the helper part then fails with the connection error.
TEST_F(UnreachableHelperTest, InitReachesTheCoreLibraryBeforeFailing) {
    auto init = call(*plugin, "init", map({{"app", "a"}, {"device_brand", ""}}));
    ASSERT_EQ(core_double::received().initCalls.size(), 1u);
    EXPECT_EQ(core_double::received().initCalls[0], (core_double::DeviceReport{"a", "", "", "", ""}));
    ASSERT_EQ(init->replies.size(), 1u);
    EXPECT_EQ(std::get<ui::ErrorReply>(init->replies[0]).code, "xpc_connection_error");
}

TEST_F(UnreachableHelperTest, TheFirstAccessInstallsThenChecksTheVersionThenAsks) {
    // Lifts the refusal set by the fixture, so one prompt now leads to an installed helper.
    sim.serviceManagement().setRightsAuthorizationStatus(platform::service_management::errAuthorizationSuccess);
    auto answers = call(*plugin, "access");
    sim.clock().runUntilIdle();
    EXPECT_ONLY_ANSWER(answers, null());
    EXPECT_EQ(sim.serviceManagement().promptCount(), 1u);
    EXPECT_EQ(helper.methods(), (std::vector<std::string>{"getVersionWithCompletion", "access"}));
    EXPECT_EQ(helper.launchCount(), 1u);
}

}  // namespace
}  // namespace vpn_channel::testing
