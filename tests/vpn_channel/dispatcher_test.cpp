/*
 * Checks how the plugin picks a method by name, what a call stores and what it answers. The tests
 * build a plugin in one of two modes, with a packet tunnel in the bundle or with the helper, send
 * it calls and then read its settings or the answers. A method that stores settings reads its
 * arguments as one map of strings and overwrites the values it owns, so an absent key clears what
 * an earlier call stored. The last tests check that construction fixes the mode but connects to
 * nothing and loads nothing.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "helper_client/vdrxpc.h"
#include "tests/support/simulated_helper.h"
#include "tests/vpn_channel/plugin_fixture.h"

namespace vpn_channel::testing {
namespace {

using DispatcherTest = PluginTest;

ui::Value fullHive() {
    return map({{"ip", "10.0.0.1"}, {"port", "443"}, {"hive", "h"}, {"dnsProtocol", "doh"},
                            {"uploadSpeedLimit", "1"}, {"downloadSpeedLimit", "2"}, {"ipv6Enable", "on"}});
}

struct Shape {
    const char* name;
    ui::Value arguments;
};

// Any shape but a map of strings to strings or null makes every key absent; the
// call still goes on and clears what the method owns.
TEST_F(DispatcherTest, ArgumentsOfAnyOtherShapeMakeEveryKeyAbsent) {
    ui::Map intKey = {{ui::Value("ip"), ui::Value("1.1.1.1")}, {ui::Value(7), ui::Value("x")}};
    // Several entries pair a good ip with one bad key or value. The ip must still be absent
    // afterwards, because the map is refused as a whole and not entry by entry.
    const std::vector<Shape> shapes = {
        {"none", ui::Value()},
        {"list", ui::Value(ui::List{ui::Value("ip"), ui::Value("1.1.1.1")})},
        {"number", ui::Value(3)},
        {"string", ui::Value("ip=1.1.1.1")},
        {"key that is not a string", ui::Value(intKey)},
        {"boolean value", map({{"ip", "1.1.1.1"}, {"port", true}})},
        {"list value", map({{"ip", "1.1.1.1"}, {"port", ui::Value(ui::List{})}})},
        {"map value", map({{"ip", "1.1.1.1"}, {"port", ui::Value(ui::Map{})}})},
    };
    auto plugin = makePlugin(true);
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // Fills the settings again for each shape; otherwise the values would already be absent
        // from the round before and the checks would pass without testing anything.
        call(*plugin, "set_hive", fullHive());
        ASSERT_EQ(plugin->settings().ip, "10.0.0.1");
        auto answers = call(*plugin, "set_hive", shape.arguments);
        EXPECT_ONLY_ANSWER(answers, null());  // required values missing: null at once
        const auto s = plugin->settings();
        EXPECT_EQ(s.ip, std::nullopt);
        EXPECT_EQ(s.port, std::nullopt);
        EXPECT_EQ(s.dnsProtocol, std::nullopt);
        EXPECT_EQ(s.ipv6Enable, std::nullopt);
    }
}

TEST_F(DispatcherTest, NullValuesAreAbsentAndUnknownKeysIgnored) {
    auto plugin = makePlugin(true);
    // Unlike a boolean, a null does not refuse the map: ip is still read as "a" while port alone
    // is absent.
    call(*plugin, "set_hive", map({{"ip", "a"}, {"port", ui::Value()}, {"hive", ""}, {"extra", "x"}}));
    const auto s = plugin->settings();
    EXPECT_EQ(s.ip, "a");
    EXPECT_EQ(s.port, std::nullopt);
    EXPECT_EQ(s.hive, "");  // an empty string is a value
}

TEST_F(DispatcherTest, UseProxyIsTrueExactlyForANonEmptyString) {
    struct Case {
        const char* name;
        ui::Value arguments;
        bool useProxy;
        std::optional<std::string> tlsMode;
    };
    // The text is not interpreted: "false" and "0" count as using the proxy because they are not
    // empty.
    const std::vector<Case> cases = {
        {"the text false", map({{"tlsMode", "1"}, {"useProxy", "false"}}), true, "1"},
        {"the text 0", map({{"tlsMode", "1"}, {"useProxy", "0"}}), true, "1"},
        {"empty", map({{"tlsMode", "1"}, {"useProxy", ""}}), false, "1"},
        {"null", map({{"tlsMode", "1"}, {"useProxy", ui::Value()}}), false, "1"},
        {"missing", map({{"tlsMode", "1"}}), false, "1"},
        // A boolean refuses the whole map: tlsMode and dnsMode become absent too.
        {"boolean", map({{"tlsMode", "1"}, {"dnsMode", "d"}, {"useProxy", true}}), false, std::nullopt},
    };
    auto plugin = makePlugin(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Turns the proxy on first, so that false afterwards comes from the second call and not
        // from the initial state.
        call(*plugin, "on", map({{"useProxy", "yes"}, {"dnsMode", "d"}}));
        call(*plugin, "on", c.arguments);
        EXPECT_EQ(tunnel::usesProxy(plugin->settings()), c.useProxy);
        EXPECT_EQ(plugin->settings().tlsMode, c.tlsMode);
    }
    // The calls above may leave tasks on the clock; they are run while the plugin still exists.
    sim.clock().fastForwardUntilNoTasksRemain();
}

TEST_F(DispatcherTest, EachCallOverwritesEveryValueItOwns) {
    auto plugin = makePlugin(true);
    call(*plugin, "set_hive", fullHive());
    // The four optional keys are left out, so "doh" and the upload limit "1" from the first call
    // must go, not stay in force.
    call(*plugin, "set_hive", map({{"ip", "10.0.0.2"}, {"port", "443"}, {"hive", "h"}}));
    const auto s = plugin->settings();
    EXPECT_EQ(s.ip, "10.0.0.2");
    EXPECT_EQ(s.dnsProtocol, std::nullopt);
    EXPECT_EQ(s.uploadSpeedLimit, std::nullopt);

    call(*plugin, "set_token", map({{"app", "a"}, {"uid", "u"}, {"token", "t"}, {"device", "d"}}));
    const auto t = plugin->settings();
    EXPECT_EQ(t.app, "a");
    EXPECT_EQ(t.token, "t");
    EXPECT_EQ(t.version, std::nullopt);
}

TEST_F(DispatcherTest, AppMeansTheDeviceAppInInitAndTheAccountAppInSetToken) {
    auto plugin = makePlugin(true);
    call(*plugin, "init", map({{"app", "device-app"}}));
    EXPECT_EQ(plugin->settings().deviceApp, "device-app");
    EXPECT_EQ(plugin->settings().app, std::nullopt);

    // The same key goes to a different field here; neither call may touch the other's, so the
    // device app has to survive.
    call(*plugin, "set_token", map({{"app", "account-app"}}));
    EXPECT_EQ(plugin->settings().app, "account-app");
    EXPECT_EQ(plugin->settings().deviceApp, "device-app");
}

TEST_F(DispatcherTest, PrintWritesOneLineAndAnswersNull) {
    auto plugin = makePlugin(false);
    EXPECT_ONLY_ANSWER(call(*plugin, "print", map({{"message", "hello \"world\""}})), null());
    EXPECT_ONLY_ANSWER(call(*plugin, "print"), null());
    // The quotes are written unescaped, and a call without a message still writes an empty line.
    EXPECT_EQ(sim.foundation().standardOutput(), (std::vector<std::string>{"hello \"world\"", ""}));
}

TEST_F(DispatcherTest, TunnelVersionAndPropertyComeFromTheCoreLibrary) {
    auto plugin = makePlugin(false);
    core_double::setVersion("2.3.4");
    // A call without a key asks the library for the empty key; the recorded keys "mtu" and "" show
    // that the question is still passed on.
    core_double::setProperty("", "for-empty-key");
    EXPECT_ONLY_ANSWER(call(*plugin, "get_tunnel_version"), value("2.3.4"));
    EXPECT_ONLY_ANSWER(call(*plugin, "tunnel_property", map({{"key", "mtu"}})), value("value-of-mtu"));
    EXPECT_ONLY_ANSWER(call(*plugin, "tunnel_property"), value("for-empty-key"));
    EXPECT_EQ(core_double::received().propertyKeys, (std::vector<std::string>{"mtu", ""}));
    // A lookup answers from the library and leaves `property` in the settings unset.
    EXPECT_EQ(plugin->settings().property, std::nullopt);

    // A library that hands back no text gets null, not a crash.
    core_double::setVersion(std::nullopt);
    EXPECT_ONLY_ANSWER(call(*plugin, "get_tunnel_version"), value(ui::Value()));

    // Text that is not UTF-8 is read with each bad sequence replaced.
    core_double::setVersion("1.0\xff");
    // The byte C3 opens a two-byte sequence, but "(" cannot continue it. So C3 alone becomes
    // U+FFFD, the bytes EF BF BD, and the bracket is kept.
    core_double::setProperty("mtu", "\xc3(");
    EXPECT_ONLY_ANSWER(call(*plugin, "get_tunnel_version"), value("1.0\xEF\xBF\xBD"));
    EXPECT_ONLY_ANSWER(call(*plugin, "tunnel_property", map({{"key", "mtu"}})), value("\xEF\xBF\xBD("));
}

TEST_F(DispatcherTest, UnknownNamesAndOtherCaseGetNotImplementedAndStoreNothing) {
    auto plugin = makePlugin(false);
    // Names that differ from a known one by case or a trailing space must not match. Full
    // arguments are sent so that a wrong match with set_hive would leave an ip in the settings.
    for (const char* method : {"Print", "SET_HIVE", "set_hive ", "get_version", ""}) {
        SCOPED_TRACE(method);
        EXPECT_ONLY_ANSWER(call(*plugin, method, fullHive()), notImplemented());
    }
    EXPECT_EQ(plugin->settings().ip, std::nullopt);
    EXPECT_TRUE(sim.foundation().standardOutput().empty());
}

TEST_F(DispatcherTest, GetStatusIsNotImplementedInHelperMode) {
    auto plugin = makePlugin(false);
    EXPECT_ONLY_ANSWER(call(*plugin, "get_status"), notImplemented());
}

TEST_F(DispatcherTest, ModeAndLibraryPathAreDecidedFromTheBundleAtConstruction) {
    auto helperMode = makePlugin(false);
    EXPECT_FALSE(helperMode->hasPacketTunnel());
    EXPECT_EQ(helperMode->dylib(), kDylib);

    auto packetTunnel = makePlugin(true);  // a folder of any content counts
    EXPECT_TRUE(packetTunnel->hasPacketTunnel());

    // The mode never changes afterwards.
    sim.foundation().removePath(std::string(kPlugInsPath) + "/PacketTunnel.appex");
    EXPECT_TRUE(packetTunnel->hasPacketTunnel());

    // A bundle without those folders: paths relative to the empty string.
    sim.foundation().bundle().setPrivateFrameworksPath(std::nullopt);
    sim.foundation().bundle().setBuiltInPlugInsPath(std::nullopt);
    // With an empty folder path the lookup goes to "/PacketTunnel.appex", so the folder is placed
    // there for the new plugin to find.
    sim.foundation().addPath("/PacketTunnel.appex");
    auto bare = std::make_shared<VPNPlugin>();
    EXPECT_EQ(bare->dylib(), "/core.dylib");
    EXPECT_TRUE(bare->hasPacketTunnel());
}

// Construction reaches nothing outside the process, in either mode: the helper is
// connected to (helper mode) and the configuration loaded (packet-tunnel mode) by
// the first call that needs them, and calls that need neither leave both alone.
struct FirstUse {
    const char* name;
    bool packetTunnel;
    std::vector<const char*> callsThatNeedNothing;
};

void PrintTo(const FirstUse& c, std::ostream* os) { *os << c.name; }

class ConstructionTest : public PluginTest, public ::testing::WithParamInterface<FirstUse> {
protected:
    // Helper connections, authorizations, configuration loads and saves.
    std::size_t reachedOutside() {
        // A sum is enough because it is only compared with zero, and no count can cancel another.
        auto& store = sim.networkExtension();
        return sim.xpc().connectionCount(helper_client::kHelperMachServiceName) +
               sim.serviceManagement().createCalls().size() + static_cast<std::size_t>(store.loadCount()) +
               static_cast<std::size_t>(store.saveCount());
    }

    test_support::SimulatedHelper helper{sim};
};

TEST_P(ConstructionTest, ConnectsAndLoadsNothingUntilACallNeedsIt) {
    // With the helper installed a connection would work, so a count of zero means that none was
    // made.
    helper.install();
    auto plugin = makePlugin(GetParam().packetTunnel);
    EXPECT_EQ(plugin->remote(), nullptr);
    EXPECT_EQ(plugin->hasUpdate(), std::nullopt);
    EXPECT_FALSE(plugin->vpnOn());
    EXPECT_FALSE(plugin->vpn().statusChangeObserver());
    EXPECT_EQ(sim.clock().pendingTaskCount(), 0u);
    EXPECT_EQ(core_double::received().initCalls.size(), 0u);
    EXPECT_EQ(reachedOutside(), 0u);

    for (const char* method : GetParam().callsThatNeedNothing) call(*plugin, method, map({{"key", "k"}}));
    // Lets deferred work run before counting, so that a connection or load put off to a later task
    // is seen too.
    sim.clock().runUntilIdle();
    EXPECT_EQ(reachedOutside(), 0u);
    EXPECT_EQ(helper.launchCount(), 0u);

    call(*plugin, "access");
    sim.clock().runUntilIdle();
    // Each branch also checks that the other mode's route stayed unused: helper mode loads no
    // configuration, packet-tunnel mode opens no helper connection.
    if (GetParam().packetTunnel) {
        EXPECT_EQ(sim.networkExtension().loadCount(), 1);
        EXPECT_EQ(sim.xpc().connectionCount(helper_client::kHelperMachServiceName), 0u);
    } else {
        EXPECT_EQ(sim.xpc().connectionCount(helper_client::kHelperMachServiceName), 1u);
        EXPECT_EQ(helper.callsTo("access").size(), 1u);
        EXPECT_EQ(sim.networkExtension().loadCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachMode, ConstructionTest,
    ::testing::Values(FirstUse{"Helper", false, {"print", "get_tunnel_version", "tunnel_property", "get_status"}},
                      FirstUse{"PacketTunnel", true,
                               {"print", "get_tunnel_version", "tunnel_property", "get_status", "init"}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vpn_channel::testing
