// Start-up: the main interface file makes the delegate and the main window, whose
// awakeFromNib installs the engine, registers every plug-in, then the host's two
// channels, and ends with the base class's awakeFromNib.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/main_window.h"
#include "tests/app/app_fixture.h"
#include "helper_client/vdrxpc.h"
#include "tests/support/simulated_helper.h"

namespace app::testing {
namespace {

const std::string kVPNChannel = "com.vandrel.app/vpn";
const std::string kUpdateChannel = "com.vandrel.app/inAppUpdate";
// The frame of the window in the repository's main interface file.
const appkit::Rect kLoadedFrame{200, 120, 420, 760};

// The interface's plug-ins in order of registration (their class names are their keys).
const std::vector<std::string> kPluginKeys = {
    "DeepLinkPlugin",           "NetworkConnectivityPlugin", "DeviceInformationPlugin",
    "UsageAnalyticsPlugin",     "MessagingCorePlugin",       "PushMessagingPlugin",
    "LocalNotificationsPlugin", "SecureStoragePlugin",       "PackageInformationPlugin",
    "FileSystemPathsPlugin",    "ScreenInformationPlugin",   "CrashReportingPlugin",
    "SharingPlugin",            "KeyValuePreferencesPlugin", "SqliteDatabasePlugin",
    "TrayMenuPlugin",           "LinkLauncherPlugin",        "WindowManagementPlugin",
    "WebViewPlugin",
};

// The channels of the plug-ins that this host offers nothing for yet.
const std::vector<std::string> kPlaceholderChannels = {
    "network_connectivity", "device_information", "usage_analytics", "messaging_core", "push_messaging",
    "local_notifications",  "secure_storage",     "package_information", "file_system_paths",
    "screen_information",   "crash_reporting",    "sharing",             "key_value_preferences",
    "sqlite_database",      "tray_menu",          "link_launcher",       "window_management",
    "web_view",
};

using StartUp = AppTest;

TEST_F(StartUp, RegistersEveryPluginThenTheVpnThenTheUpdateChannelAndWakesTheBaseLast) {
    struct Moment {
        std::string message;
        std::size_t registrarRequests;
        appkit::Rect frame;
        bool vpnServed, updateServed;
    };
    std::vector<Moment> moments;
    auto window = launch([&](const appkit::Window& w, const std::string& message) {
        const auto& content = w.contentViewController();
        moments.push_back({message, content ? content->registrarRequests().size() : 0, w.frame(),
                           content && content->engine().hasHandler(kVPNChannel),
                           content && content->engine().hasHandler(kUpdateChannel)});
    });
    ASSERT_NE(window, nullptr);
    ASSERT_NE(dynamic_cast<MainWindow*>(window.get()), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<AppDelegate>(appkit::NSApp().delegate()), nullptr);
    EXPECT_EQ(sim.appkit().mainLoopRuns(), 1u);

    // Each key exactly once, in order; no plug-in under a host channel's key.
    auto expectedKeys = kPluginKeys;
    expectedKeys.push_back(kVPNChannel);
    expectedKeys.push_back(kUpdateChannel);
    EXPECT_EQ(engine(*window).registrarRequests(), expectedKeys);

    ASSERT_EQ(window->history(), (std::vector<std::string>{"setContentViewController", "setFrame", "awakeFromNib"}));
    ASSERT_EQ(moments.size(), 3u);
    // Installing the engine resized the window; the loaded frame was put back
    // before anything was registered.
    EXPECT_EQ(moments[0].frame, (appkit::Rect{kLoadedFrame.x, kLoadedFrame.y, appkit::kEngineViewPreferredSize.width,
                                              appkit::kEngineViewPreferredSize.height}));
    EXPECT_EQ(moments[1].frame, kLoadedFrame);
    EXPECT_EQ(moments[1].registrarRequests, 0u);
    // The base class wakes after both host channels are served.
    EXPECT_EQ(moments[2].registrarRequests, expectedKeys.size());
    EXPECT_TRUE(moments[2].vpnServed);
    EXPECT_TRUE(moments[2].updateServed);
    EXPECT_EQ(window->frame(), kLoadedFrame);
    EXPECT_EQ(window->styleMask(), appkit::kWindowStyleMaskTitled | appkit::kWindowStyleMaskClosable |
                                       appkit::kWindowStyleMaskMiniaturizable | appkit::kWindowStyleMaskResizable |
                                       appkit::kWindowStyleMaskFullSizeContentView);
}

TEST_F(StartUp, TheInterfaceReachesEveryPluginAndBothHostChannels) {
    auto window = launch();
    ASSERT_NE(window, nullptr);
    auto& messenger = engine(*window).engine();

    // A channel nobody serves answers "not implemented" too, so being served is
    // checked apart from the answer.
    for (const auto& name : kPlaceholderChannels) {
        const auto channel = "com.vandrel.app/plugins/" + name;
        EXPECT_TRUE(messenger.hasHandler(channel)) << channel;
        auto answers = call(channel, "getAnything", map({{"key", "value"}}));
        EXPECT_EQ(answers->only(), ui::MethodReply(ui::NotImplementedReply{})) << channel;
    }

    EXPECT_EQ(call(kDeepLinkChannel, "listen")->only(), ui::MethodReply(ui::SuccessReply{}));
    // The delegate hands links to the very plug-in the window registered.
    appkit::NSApp().continueUserActivity({appkit::kUserActivityTypeBrowsingWeb, "https://eu.vandrel.app/open"}, {});
    EXPECT_EQ(deliveredLinks(sim.interface()), (std::vector<std::string>{"https://eu.vandrel.app/open"}));

    EXPECT_EQ(call(kVPNChannel, "print", map({{"message", "ready"}}))->only(), ui::MethodReply(ui::SuccessReply{}));
    EXPECT_EQ(sim.foundation().standardOutput(), (std::vector<std::string>{"ready"}));

    EXPECT_EQ(call(kUpdateChannel, "inAppUpdate")->only(),
              ui::MethodReply(ui::ErrorReply{"INVALID_ARGUMENT", "Invalid arguments", std::nullopt}));
    EXPECT_EQ(ui::Audit::counts().destroyedUnanswered, 0u);
}

TEST_F(StartUp, TheVpnChannelIsServedByTheApplicationsHandler) {
    auto window = launch();
    ASSERT_NE(window, nullptr);
    const auto& handler = application().vpnPlugin();

    EXPECT_EQ(call(kVPNChannel, "tunnel_property", map({{"key", "mtu"}}))->only(),
              ui::MethodReply(ui::SuccessReply{"value-of-mtu"}));
    EXPECT_EQ(handler->settings().property, "mtu");

    // Registered with another engine, it serves that one with the same object.
    auto otherEngine = ui::ViewController::create();
    handler->registerWithRegistrar(*otherEngine->registrarForPlugin(kVPNChannel));
    EXPECT_EQ(call(kVPNChannel, "tunnel_property", map({{"key", "dns"}}))->only(),
              ui::MethodReply(ui::SuccessReply{"value-of-dns"}));
    EXPECT_EQ(handler->settings().property, "dns");
}

struct QuietCase {
    const char* name;
    bool packetTunnel;
};

class QuietStartUp : public AppTest, public ::testing::WithParamInterface<QuietCase> {};

// The application is made when the process starts; until the interface asks,
// nothing may reach the helper or the system's VPN configurations.
TEST_P(QuietStartUp, ConnectsToNothingAndLoadsNoVpnConfiguration) {
    test_support::SimulatedHelper helper{sim};
    helper.install();
    if (GetParam().packetTunnel) sim.foundation().addPath(kPlugInsPath + "/PacketTunnel.appex");
    ASSERT_NE(launch(), nullptr);
    sim.clock().fastForwardUntilNoTasksRemain();

    EXPECT_EQ(application().vpnPlugin()->hasPacketTunnel(), GetParam().packetTunnel);
    EXPECT_EQ(sim.xpc().connectionCount(helper_client::kHelperMachServiceName), 0u);
    EXPECT_EQ(helper.launchCount(), 0u);
    EXPECT_EQ(sim.serviceManagement().promptCount(), 0u);
    EXPECT_EQ(sim.networkExtension().loadCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(StartUp, QuietStartUp,
                         ::testing::Values(QuietCase{"HelperMode", false}, QuietCase{"PacketTunnelMode", true}),
                         caseName<QuietCase>);

}  // namespace
}  // namespace app::testing
