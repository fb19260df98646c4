// Termination: in packet-tunnel mode nothing is done; in helper mode the tunnel
// is turned off through the helper, and the wait for it is bounded by 5 seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "helper_client/vdrxpc.h"
#include "tests/app/app_fixture.h"
#include "tests/support/simulated_helper.h"

namespace app::testing {
namespace {

using namespace std::chrono_literals;
using test_support::SimulatedHelper;

// Base of the suites here. The simulated helper is not installed by default: each test or its
// script does that before `launch()`, so a case can also leave it missing.
class Termination : public AppTest {
protected:
    // Quits the launched application and reports how much virtual time it took.
    platform::dispatch::Duration quit() {
        // Both readings come from the simulated clock, so the difference is exactly the time
        // `terminate` let pass before it returned. This is why the tests can compare waits with
        // `EXPECT_EQ` and need no tolerance.
        const auto before = sim.clock().elapsed();
        appkit::NSApp().terminate(nullptr);
        return sim.clock().elapsed() - before;
    }

    SimulatedHelper helper{sim};
};

TEST_F(Termination, InPacketTunnelModeReturnsAtOnceAndSendsNothing) {
    sim.foundation().addPath(kPlugInsPath + "/PacketTunnel.appex");
    // The helper is installed although this mode should not use it. Otherwise the empty call list
    // below could be explained by a missing helper.
    helper.install();
    ASSERT_NE(launch(), nullptr);
    ASSERT_TRUE(application().vpnPlugin()->hasPacketTunnel());

    EXPECT_EQ(quit(), 0s);
    EXPECT_TRUE(appkit::NSApp().isTerminated());
    EXPECT_EQ(sim.appkit().mainLoopStops(), 1u);
    // Runs whatever the termination left scheduled, so that a call to the helper made after
    // `terminate` returned would still show up in the checks below.
    sim.clock().fastForwardUntilNoTasksRemain();
    EXPECT_TRUE(helper.calls().empty());
    EXPECT_EQ(helper.launchCount(), 0u);
    EXPECT_EQ(sim.xpc().connectionCount(helper_client::kHelperMachServiceName), 0u);
    // The system VPN configuration is left as it is.
    EXPECT_EQ(sim.networkExtension().loadCount(), 0);
    EXPECT_EQ(sim.networkExtension().saveCount(), 0);
}

// `script` sets how the helper replies and runs before the launch; `expectedWait` is the exact
// virtual time that quitting must take.
struct HelperCase {
    const char* name;
    std::function<void(SimulatedHelper&)> script;
    platform::dispatch::Duration expectedWait;
};

class HelperModeTermination : public Termination, public ::testing::WithParamInterface<HelperCase> {};

TEST_P(HelperModeTermination, TurnsTheTunnelOffAndWaitsAtMostFiveSeconds) {
    helper.install();
    GetParam().script(helper);
    ASSERT_NE(launch(), nullptr);
    ASSERT_FALSE(application().vpnPlugin()->hasPacketTunnel());

    EXPECT_EQ(quit(), GetParam().expectedWait);
    // The list is compared whole: `iosOff` is sent once, with no retry and no other call, even
    // when no reply comes.
    EXPECT_EQ(helper.methods(), (std::vector<std::string>{"iosOff"}));
    EXPECT_TRUE(appkit::NSApp().isTerminated());
    EXPECT_EQ(sim.appkit().mainLoopStops(), 1u);
}

// The wait ends at the reply or at the limit, whichever is first: a reply after 1500 ms gives 1500
// ms, an immediate one 0 s, and none at all the full 5 s.
INSTANTIATE_TEST_SUITE_P(
    AppDelegate, HelperModeTermination,
    ::testing::Values(HelperCase{"SilentHelper", [](SimulatedHelper& h) { h.neverReply("iosOff"); }, 5s},
                      HelperCase{"HelperAnswersLate", [](SimulatedHelper& h) { h.setReplyDelay("iosOff", 1500ms); },
                                 1500ms},
                      HelperCase{"HelperAnswersAtOnce", [](SimulatedHelper& h) { h.replyNow(); }, 0s}),
    caseName<HelperCase>);

// `script` also gets the platform, as these failures lie outside the helper; `prompts` is the
// number of installation prompts expected by the end of the test.
struct UnreachableCase {
    const char* name;
    std::function<void(platform::SimulatedPlatform&, SimulatedHelper&)> script;
    std::size_t prompts;
};

class UnreachableHelperTermination : public Termination, public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachableHelperTermination, ReturnsAtOnceAndSendsNothing) {
    GetParam().script(sim, helper);
    ASSERT_NE(launch(), nullptr);

    EXPECT_EQ(quit(), 0s);
    sim.clock().fastForwardUntilNoTasksRemain();
    EXPECT_TRUE(helper.calls().empty());
    EXPECT_EQ(sim.serviceManagement().promptCount(), GetParam().prompts);
    EXPECT_EQ(sim.appkit().mainLoopStops(), 1u);
}

// The first case has the helper installed, so nothing is prompted and only creating the proxy
// fails. The second never installs it, so one prompt appears and is cancelled.
INSTANTIATE_TEST_SUITE_P(
    AppDelegate, UnreachableHelperTermination,
    ::testing::Values(
        UnreachableCase{"ConnectionRefused",
                        [](platform::SimulatedPlatform& s, SimulatedHelper& h) {
                            h.install();
                            s.xpc().setProxyCreationFails(true);
                        },
                        0},
        // The missing helper is installed first, which the user declines.
        UnreachableCase{"InstallationDeclined",
                        [](platform::SimulatedPlatform& s, SimulatedHelper&) { s.serviceManagement().cancelPrompt(); },
                        1}),
    caseName<UnreachableCase>);

TEST_F(Termination, UsesTheHelperConnectionOfTheChannelsHandler) {
    helper.install();
    ASSERT_NE(launch(), nullptr);
    auto answers = call(vpn_channel::kVPNChannelName, "set_rule", map({{"rules", "10.0.0.0/8"}}));
    sim.clock().runUntilIdle();
    // The rule has to be answered before quitting, so that a working connection already exists
    // when `iosOff` is sent.
    ASSERT_EQ(answers->only(), ui::MethodReply(ui::SuccessReply{}));

    EXPECT_EQ(quit(), 0s);
    EXPECT_EQ(helper.methods(), (std::vector<std::string>{"setRule", "iosOff"}));
    // A connection opened just for termination would make this 2.
    EXPECT_EQ(sim.xpc().connectionCount(helper_client::kHelperMachServiceName), 1u);
    EXPECT_EQ(helper.launchCount(), 1u);
}

}  // namespace
}  // namespace app::testing
