// Universal links reach the interface through the deep-link plug-in, which keeps
// them until the interface listens.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/deep_link_plugin.h"
#include "tests/app/app_fixture.h"

namespace app::testing {
namespace {

class DeepLinks : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        delegate = application().makeDelegate();
        appkit::NSApp().setDelegate(delegate);
        attachEngine();
    }

    // A new engine with the deep-link plug-in registered; its interface has not listened yet.
    void attachEngine() {
        engine = ui::ViewController::create();
        plugin().registerWithRegistrar(*engine->registrarForPlugin(DeepLinkPlugin::kClassName));
    }

    void listen() { EXPECT_EQ(call(kDeepLinkChannel, "listen")->only(), ui::MethodReply(ui::SuccessReply{})); }

    DeepLinkPlugin& plugin() { return *application().deepLinkPlugin(); }

    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<ui::ViewController> engine;
};

struct ActivityCase {
    const char* name;
    appkit::UserActivity activity;
    std::vector<std::string> delivered;
};

class UniversalLink : public DeepLinks, public ::testing::WithParamInterface<ActivityCase> {};

TEST_P(UniversalLink, IsForwardedAsItsAbsoluteStringAndAnsweredNo) {
    const auto& c = GetParam();
    listen();
    bool restorationHandlerCalled = false;

    EXPECT_FALSE(appkit::NSApp().continueUserActivity(c.activity, [&] { restorationHandlerCalled = true; }));
    sim.clock().fastForwardUntilNoTasksRemain();

    EXPECT_EQ(deliveredLinks(sim.interface()), c.delivered);
    EXPECT_FALSE(restorationHandlerCalled);
}

INSTANTIATE_TEST_SUITE_P(
    AppDelegate, UniversalLink,
    ::testing::Values(
        ActivityCase{"WebBrowsing",
                     {appkit::kUserActivityTypeBrowsingWeb, "https://eu.vandrel.app/open?code=A1%20B&r=1#top"},
                     {"https://eu.vandrel.app/open?code=A1%20B&r=1#top"}},
        // The activity's type is not examined.
        ActivityCase{"OtherType", {"com.vandrel.app.handoff", "https://go.vandrel.app/open"}, {"https://go.vandrel.app/open"}},
        ActivityCase{"WithoutURL", {appkit::kUserActivityTypeBrowsingWeb, std::nullopt}, {}}),
    caseName<ActivityCase>);

TEST_F(DeepLinks, KeepsLinksUntilTheInterfaceListensThenDeliversInOrder) {
    plugin().handleIncomingLink("https://a.vandrel.app/open?n=1");
    EXPECT_FALSE(appkit::NSApp().continueUserActivity(
        {appkit::kUserActivityTypeBrowsingWeb, "https://b.vandrel.app/open?n=2"}, [] {}));
    EXPECT_TRUE(deliveredLinks(sim.interface()).empty());

    listen();
    EXPECT_EQ(deliveredLinks(sim.interface()),
              (std::vector<std::string>{"https://a.vandrel.app/open?n=1", "https://b.vandrel.app/open?n=2"}));

    plugin().handleIncomingLink("https://c.vandrel.app/open?n=3");
    EXPECT_EQ(deliveredLinks(sim.interface()).back(), "https://c.vandrel.app/open?n=3");
    EXPECT_EQ(deliveredLinks(sim.interface()).size(), 3u);
}

TEST_F(DeepLinks, ANewEngineMustListenAgain) {
    listen();
    attachEngine();
    plugin().handleIncomingLink("https://d.vandrel.app/open");
    EXPECT_TRUE(deliveredLinks(sim.interface()).empty());

    listen();
    EXPECT_EQ(deliveredLinks(sim.interface()), (std::vector<std::string>{"https://d.vandrel.app/open"}));
}

TEST_F(DeepLinks, OtherMethodsAreNotImplemented) {
    EXPECT_EQ(call(kDeepLinkChannel, "getInitialLink")->only(), ui::MethodReply(ui::NotImplementedReply{}));
}

}  // namespace
}  // namespace app::testing
