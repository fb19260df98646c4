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
    // The base `SetUp` must run first, since it resets the shared state before the application is
    // made. The delegate and the plug-in both come from that one application, so links given to
    // the delegate reach the plug-in that `attachEngine` registers.
    void SetUp() override {
        AppTest::SetUp();
        delegate = application().makeDelegate();
        appkit::NSApp().setDelegate(delegate);
        attachEngine();
    }

    // A new engine with the deep-link plug-in registered; its interface has not listened yet.
    void attachEngine() {
        engine = ui::ViewController::create();
        // The plug-in belongs to the application and is registered again with each new engine.
        // Registering ends its listening state, so links are held until the next `listen`.
        plugin().registerWithRegistrar(*engine->registrarForPlugin(DeepLinkPlugin::kClassName));
    }

    void listen() { EXPECT_EQ(call(kDeepLinkChannel, "listen")->only(), ui::MethodReply(ui::SuccessReply{})); }

    DeepLinkPlugin& plugin() { return *application().deepLinkPlugin(); }

    // The links delivered after the first `count`.
    std::vector<std::string> linksSince(std::size_t count) {
        // The simulated interface keeps its received calls across engines, so tests take a count
        // beforehand and skip that many. `count` must not exceed the number of links delivered so
        // far.
        const auto links = deliveredLinks(sim.interface());
        return std::vector<std::string>(links.begin() + static_cast<std::ptrdiff_t>(count), links.end());
    }

    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<ui::ViewController> engine;
};

struct ActivityCase {
    const char* name;
    appkit::UserActivity activity;
    std::vector<std::string> delivered;
};

class UniversalLink : public DeepLinks, public ::testing::WithParamInterface<ActivityCase> {};

// The answer is no even when the link was forwarded, and the restoration handler is never run.
TEST_P(UniversalLink, IsForwardedAsItsAbsoluteStringAndAnsweredNo) {
    const auto& c = GetParam();
    listen();
    bool restorationHandlerCalled = false;

    EXPECT_FALSE(appkit::NSApp().continueUserActivity(c.activity, [&] { restorationHandlerCalled = true; }));
    // Runs out all scheduled work first, so that a late delivery or a late handler call would also
    // be seen.
    sim.clock().fastForwardUntilNoTasksRemain();

    EXPECT_EQ(deliveredLinks(sim.interface()), c.delivered);
    EXPECT_FALSE(restorationHandlerCalled);
}

// The first link has an escaped space, a query and a fragment, which must all arrive unchanged. An
// activity without a URL delivers nothing.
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

// One link enters at the plug-in and the next through the application and its delegate. Both must
// land in the same queue, or their order would be lost.
TEST_F(DeepLinks, KeepsLinksUntilTheInterfaceListensThenDeliversInOrder) {
    plugin().handleIncomingLink("https://a.vandrel.app/open?n=1");
    EXPECT_FALSE(appkit::NSApp().continueUserActivity(
        {appkit::kUserActivityTypeBrowsingWeb, "https://b.vandrel.app/open?n=2"}, [] {}));
    EXPECT_TRUE(deliveredLinks(sim.interface()).empty());

    listen();
    EXPECT_EQ(deliveredLinks(sim.interface()),
              (std::vector<std::string>{"https://a.vandrel.app/open?n=1", "https://b.vandrel.app/open?n=2"}));

    // With the interface listening, a link goes straight through. The total of 3 shows that the
    // two earlier links were not sent again.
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

// Two limits apply, one on the number of kept links and one on their total bytes; each of the last
// two cases exceeds one of them.
TEST_F(DeepLinks, KeepsABoundedQueueDroppingTheOldestWithALogLine) {
    struct Case {
        const char* name;
        std::size_t links;
        std::size_t length;
        std::size_t kept;  // the newest, in order
    };
    // In the size case every link has the greatest allowed length, so the byte limit divided by
    // that length gives how many whole links fit. `kept` must not exceed `links`, because the
    // checks below subtract it.
    const std::vector<Case> cases = {
        {"within both bounds", DeepLinkPlugin::kMaxKeptLinks, 100, DeepLinkPlugin::kMaxKeptLinks},
        {"past the count", 200, 100, DeepLinkPlugin::kMaxKeptLinks},
        {"past the size", 20, DeepLinkPlugin::kMaxLinkLength, DeepLinkPlugin::kMaxKeptBytes / DeepLinkPlugin::kMaxLinkLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same plug-in serves every round. A new engine makes it hold links again, and the
        // `listen` at the end of the previous round has emptied its queue.
        attachEngine();
        const auto delivered = deliveredLinks(sim.interface()).size();
        const auto logged = sim.foundation().logLines().size();
        std::vector<std::string> links;
        for (std::size_t i = 0; i < c.links; ++i) {
            // The index makes each link distinct, so the check can tell which ones were dropped.
            // Padding sets the exact length: for index 7 the text has 33 characters and `resize`
            // adds 67 to reach 100.
            std::string link = "https://x.vandrel.app/open?n=" + std::to_string(i) + "&p=";
            link.resize(c.length, 'p');
            links.push_back(link);
            plugin().handleIncomingLink(link);
        }
        listen();
        EXPECT_EQ(linksSince(delivered), std::vector<std::string>(links.end() - c.kept, links.end()));
        EXPECT_EQ(sim.foundation().logLines().size() - logged, c.links - c.kept);
    }
}

// The refusal must happen on arrival in both states: while links are being held and while they are
// passed straight on.
TEST_F(DeepLinks, RefusesLinksTooLongOrNotUtf8WithALogLine) {
    std::string longest = "https://x.vandrel.app/open?p=";
    longest.resize(DeepLinkPlugin::kMaxLinkLength, 'p');
    for (bool listening : {false, true}) {
        SCOPED_TRACE(listening ? "listening" : "before listening");
        attachEngine();
        const auto delivered = deliveredLinks(sim.interface()).size();
        if (listening) listen();
        const auto logged = sim.foundation().logLines().size();
        // One byte over the limit, while `longest` itself, sent last, is exactly at the limit and
        // must be accepted.
        plugin().handleIncomingLink(longest + "p");
        plugin().handleIncomingLink(std::string(900 * 1024, 'x'));
        // The byte 0xFF cannot occur anywhere in valid UTF-8.
        plugin().handleIncomingLink("https://x.vandrel.app/open?p=\xff");
        plugin().handleIncomingLink(longest);
        if (!listening) listen();
        // Only the link at the limit arrives, and each of the three refused ones leaves one log
        // line.
        EXPECT_EQ(linksSince(delivered), std::vector<std::string>{longest});
        EXPECT_EQ(sim.foundation().logLines().size() - logged, 3u);
    }
}

TEST_F(DeepLinks, OtherMethodsAreNotImplemented) {
    EXPECT_EQ(call(kDeepLinkChannel, "getInitialLink")->only(), ui::MethodReply(ui::NotImplementedReply{}));
}

}  // namespace
}  // namespace app::testing
