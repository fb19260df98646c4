/*
 * Covers the plug-in's other mode, in which calls act on a saved system VPN configuration instead
 * of a helper process. A simulated configuration store is told to refuse, fail, stay silent or
 * hold back its completions, and the tests watch the answers and the values kept in
 * `plugin->vpn()`. Errors of the system are answered null here, and a completion that does not
 * come is covered by the 5 s time-out. The last, parameterized test repeats this for each stalled
 * lookup or save.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>

#include "platform/network_extension/simulated/simulated_network_extension.h"
#include "tests/vpn_channel/plugin_fixture.h"

namespace vpn_channel::testing {
namespace {
using namespace std::chrono_literals;
namespace ne = platform::network_extension;

class PacketTunnelModeTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        plugin = makePlugin(true);
    }

    ne::SimulatedNetworkExtension& store() { return sim.networkExtension(); }

    // The product configuration, created by a first "access".
    std::string access() {
        call(*plugin, "access");
        sim.clock().runUntilIdle();
        const auto configs = store().configurations();
        EXPECT_EQ(configs.size(), 1u);
        // ASSERT cannot be used in a function that returns a value, so a missing configuration is
        // reported above and an empty identifier keeps the index from running past the end.
        return configs.empty() ? "" : configs[0].identifier;
    }

    // Gives the token, server and force routing values that the tests store before a start. The
    // calls are only set going by the first three lines, so the clock must run before a test
    // relies on them.
    void storeStartValues() {
        call(*plugin, "set_token", map({{"app", "a"}, {"uid", "u"}, {"token", "t"}, {"device", "d"}, {"version", "v"}}));
        call(*plugin, "set_hive", map({{"ip", "1.2.3.4"}, {"port", "443"}, {"hive", "h"}}));
        call(*plugin, "set_force_routing", map({{"state", "1"}}));
        sim.clock().runUntilIdle();
    }

    std::shared_ptr<VPNPlugin> plugin;
};

// The configuration is created by queued work: right after the call there is no answer, and it
// comes once the queues have run.
TEST_F(PacketTunnelModeTest, AccessCreatesTheConfigurationAndAnswersNull) {
    auto answers = call(*plugin, "access");
    EXPECT_FALSE(answers->answered());
    sim.clock().runUntilIdle();
    EXPECT_ONLY_ANSWER(answers, null());
    EXPECT_EQ(store().configurations().at(0).serverAddress, "Vandrel");
}

// The flag is read within the call, so the answer is there before the clock moves.
TEST_F(PacketTunnelModeTest, GetStatusAnswersAtOnceWithTheConnectedFlag) {
    const auto id = access();
    EXPECT_ONLY_ANSWER(call(*plugin, "get_status"), value(false));
    store().setStatus(id, ne::VPNStatus::Connected);
    sim.clock().runUntilIdle();
    auto connected = call(*plugin, "get_status");
    EXPECT_ONLY_ANSWER(connected, value(true));
    sim.clock().fastForwardBy(1s);  // the time-out finds it answered
    EXPECT_EQ(connected->replies.size(), 1u);
}

// Only the TLS mode is checked as taken over from the arguments. `vpnOn` stays false although the
// start was requested, since that mark follows the helper's reply and plays no part in this mode.
TEST_F(PacketTunnelModeTest, OnStartsTheTunnelWithTheStoredTlsModeAndAnswersNull) {
    const auto id = access();
    storeStartValues();
    auto answers = call(*plugin, "on", map({{"tlsMode", "2"}, {"dnsMode", "ignored"}, {"useProxy", "yes"}}));
    sim.clock().runUntilIdle();
    EXPECT_ONLY_ANSWER(answers, null());
    ASSERT_EQ(store().startRequests(id).size(), 1u);
    EXPECT_EQ(plugin->vpn().tlsMode(), "2");
    EXPECT_FALSE(plugin->vpnOn());
}

// A refused start and a failed load are both answered null, where the helper mode would report a
// connection failure as a channel error.
TEST_F(PacketTunnelModeTest, ManagerErrorsNeverReachTheInterface) {
    access();
    storeStartValues();
    store().setStartRefused(platform::foundation::Error("NEVPNErrorDomain", 1));
    auto refused = call(*plugin, "on");
    store().setLoadFails(platform::foundation::Error("NEVPNErrorDomain", 5));
    auto failedAccess = call(*plugin, "access");
    sim.clock().runUntilIdle();
    EXPECT_ONLY_ANSWER(refused, null());
    EXPECT_ONLY_ANSWER(failedAccess, null());
}

// Neither call creates a configuration, so nothing completes and the time-out at 5000 ms gives
// both answers. The rule must be stored all the same, or the next start would run without it.
TEST_F(PacketTunnelModeTest, WithoutTheConfigurationOffAndSettingsAnswerNullAfterFiveSeconds) {
    auto off = call(*plugin, "off");
    auto rule = call(*plugin, "set_rule", map({{"rules", "r"}}));
    sim.clock().fastForwardBy(4999ms);
    EXPECT_FALSE(off->answered());
    EXPECT_FALSE(rule->answered());
    sim.clock().fastForwardBy(1ms);
    EXPECT_ONLY_ANSWER(off, null());
    EXPECT_ONLY_ANSWER(rule, null());
    EXPECT_TRUE(store().configurations().empty());
    EXPECT_EQ(plugin->vpn().rules(), "r");  // kept for the next start
}

// An absent DNS protocol stays empty here, while the helper mode sends "tls" for it. Absent device
// values become empty text in both modes.
TEST_F(PacketTunnelModeTest, SettingsPassAbsentOptionalValuesAsNothingAndInitAsEmptyText) {
    access();
    auto hive = call(*plugin, "set_hive", map({{"ip", "1.2.3.4"}, {"port", "443"}, {"hive", "h"}}));
    auto init = call(*plugin, "init", map({{"app", "a"}}));
    EXPECT_ONLY_ANSWER(init, null());  // no record, no time-out
    sim.clock().runUntilIdle();
    EXPECT_ONLY_ANSWER(hive, null());
    EXPECT_EQ(plugin->vpn().ip(), "1.2.3.4");
    EXPECT_EQ(plugin->vpn().dnsProtocol(), std::nullopt);
    EXPECT_EQ(plugin->vpn().deviceName(), "");
    EXPECT_EQ(core_double::received().initCalls.at(0), (core_double::DeviceReport{"a", "", "", "", ""}));
}

// The provider did receive the message, as the record shows at 4 s, so the wait is for its reply
// and the null at 5 s is the time-out's.
TEST_F(PacketTunnelModeTest, ASilentProviderIsAnsweredByTheTimeOut) {
    const auto id = access();
    store().setStatus(id, ne::VPNStatus::Connected);
    store().setSilentProvider(true);
    sim.clock().runUntilIdle();
    auto force = call(*plugin, "set_force_routing", map({{"state", "1"}}));
    sim.clock().fastForwardBy(4s);
    EXPECT_FALSE(force->answered());
    EXPECT_EQ(store().providerMessages(id).size(), 1u);
    sim.clock().fastForwardBy(1s);
    EXPECT_ONLY_ANSWER(force, null());
}

// The system never completes the configuration's lookup or save: "on" and "access"
// are answered null by their 5 s time-out, once; the completion that comes after it
// is answered by nobody.
struct Stalled {
    const char* name;
    const char* method;
    // With true the configuration is ready and only the lookup can stall; with false it must first
    // be saved as enabled, and with nothing it must first be created, so in both of these the save
    // can stall.
    std::optional<bool> savedEnabled;  // nothing: no configuration yet
    bool holdSaves;                    // else loads
};

// The test framework finds this by argument-dependent lookup and shows the case's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const Stalled& c, std::ostream* os) { *os << c.name; }

class StalledConfigurationTest : public PacketTunnelModeTest, public ::testing::WithParamInterface<Stalled> {};

TEST_P(StalledConfigurationTest, AnswersNullOnceAtTheTimeOutAndNeverAgain) {
    const auto& c = GetParam();
    if (c.savedEnabled) {
        ne::SavedConfiguration saved;
        saved.serverAddress = "Vandrel";
        saved.enabled = *c.savedEnabled;
        store().addConfiguration(saved);
    }
    // Must run before the hold is set, so that only the call under test meets the stalled store.
    storeStartValues();
    // Holds just the one step the case names; the other goes through, so a creation case gets past
    // its lookup and stalls at the save.
    const auto hold = [&](bool held) { c.holdSaves ? store().setHoldSaves(held) : store().setHoldLoads(held); };
    hold(true);

    auto answers = call(*plugin, c.method);
    sim.clock().fastForwardBy(4999ms);
    EXPECT_FALSE(answers->answered());
    sim.clock().fastForwardBy(1ms);
    EXPECT_ONLY_ANSWER(answers, null());

    // Releases the completion after the caller was answered at 5 s. It must still do its work, but
    // find nobody left to answer.
    hold(false);
    sim.clock().fastForwardUntilNoTasksRemain();
    // The late completion did arrive: the start went ahead, or the lookup installed
    // the status observer.
    if (std::string(c.method) == "on") EXPECT_EQ(store().startRequestCount(), 1u);
    else EXPECT_TRUE(plugin->vpn().statusChangeObserver());
    EXPECT_ONLY_ANSWER(answers, null());
    // Compared as well as the single answer, because a second attempt that was refused would not
    // show up in the replies.
    EXPECT_EQ(ui::Audit::counts().refusedSecondAnswers, 0u);
}

// Crosses both methods with the three configuration states. The names become part of the test
// names, so they have to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    PacketTunnel, StalledConfigurationTest,
    ::testing::Values(Stalled{"AccessLookup", "access", true, false},
                      Stalled{"AccessCreation", "access", std::nullopt, true},
                      Stalled{"AccessReEnabling", "access", false, true},
                      Stalled{"OnLookup", "on", true, false},
                      Stalled{"OnCreation", "on", std::nullopt, true},
                      Stalled{"OnReEnabling", "on", false, true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vpn_channel::testing
