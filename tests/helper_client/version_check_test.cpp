/*
 * Runs the client's version check against a simulated platform and helper, to settle when an
 * installed helper is replaced and what the caller is told. The client takes the build it expects
 * from the Info.plist, so each test fills the plist before it constructs the client, then connects
 * a proxy and hands it to the check. An answer is true for a replaced helper, false for one that
 * was kept, and absent when the check could not finish. Replies and time-outs wait on the
 * simulated clock, so a test moves that clock before it reads most results.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helper_client/vdrxpc.h"
#include "platform/foundation/simulated/simulated_foundation.h"
#include "platform/simulated/simulated_platform.h"
#include "tests/support/simulated_helper.h"

using namespace std::chrono_literals;
using helper_client::VDRXPC;
using test_support::SimulatedHelper;

namespace {

TEST(HelperClientValue, ReadsTheHelperVersionAndBuildFromTheInfoPlist) {
    struct Case {
        const char* name;
        std::optional<std::string> plist;
        std::string ver;
        std::string bld;
    };
    const std::string both = platform::foundation::xmlPlistOfStrings(
        {{"HelperCFBundleShortVersionString", "2.4.1"}, {"HelperCFBundleVersion", "241"}});
    const std::string onlyVersion =
        platform::foundation::xmlPlistOfStrings({{"HelperCFBundleShortVersionString", "2.4.1"}});
    const std::string notStrings =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "<key>HelperCFBundleShortVersionString</key><real>2.4</real>\n"
        "<key>HelperCFBundleVersion</key><integer>241</integer>\n</dict>\n</plist>\n";
    // A value counts only if it is a string: the real 2.4 and the integer 241 read as empty, not
    // as converted text. A missing key empties its own field alone, so "build missing" still gives
    // version 2.4.1.
    const Case cases[] = {
        {"both keys", both, "2.4.1", "241"},
        {"build missing", onlyVersion, "2.4.1", ""},
        {"values not strings", notStrings, "", ""},
        {"unreadable", std::string("\x01\x02 not a plist"), "", ""},
        {"no Info.plist", std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SimulatedPlatform sim;
        sim.foundation().bundle().setInfoPlist(c.plist);
        VDRXPC client;
        EXPECT_EQ(client.ver(), c.ver);
        EXPECT_EQ(client.bld(), c.bld);
    }
}

class VersionCheckTest : public ::testing::Test {
protected:
    // The helper is installed here with no build set; tests that care about the build call
    // setBuild before their check.
    VersionCheckTest() { helper.install(); }

    // A client expecting `expectedBuild`, and a proxy to the helper.
    void start(const std::string& expectedBuild) {
        // The plist must hold the expected build before emplace constructs the client.
        sim.foundation().bundle().setInfoStrings({{"HelperCFBundleVersion", expectedBuild}});
        client.emplace();
        proxy = client->connectHelper({});
    }
    void check() {
        // A reply in time and the time-out itself both go to the first handler; a reply after the
        // time-out goes to the second. Separate lists let a test tell which path ran.
        client->checkHelperVersion(proxy, {[this](std::optional<bool> updated) { results.push_back(updated); },
                                           [this](std::optional<bool> updated) { lateResults.push_back(updated); }});
    }
    std::size_t blesses() { return sim.serviceManagement().blessCalls().size(); }

    // Declared first because helper is built from it; members die in reverse order, so the client
    // and proxy go before the platform they use.
    platform::SimulatedPlatform sim;
    SimulatedHelper helper{sim};
    std::optional<VDRXPC> client;
    std::shared_ptr<helper_client::VDRHelperProtocol> proxy;
    // What the check answered (in time, or nothing at its time-out), and what a late reply brought.
    std::vector<std::optional<bool>> results;
    std::vector<std::optional<bool>> lateResults;
};

TEST(VersionCheck, ReplacesOnlyAnOlderHelper) {
    struct Case {
        std::string installed;
        std::string expected;
        bool replaced;
    };
    // Builds compare part by part as numbers: 1.9 is older than 1.10 because 9 < 10, though as
    // text it would sort after it. Missing parts count as zero, so 1.2 equals 1.2.0. With no
    // expected build nothing is replaced, whatever is installed.
    const Case cases[] = {
        {"1.9", "1.10", true},   {"1.2", "1.2.0", false}, {"2", "1.9.9", false},
        {"1.2.3", "", false},    {"", "", false},        {"1.10", "1.10", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installed + " vs " + c.expected);
        platform::SimulatedPlatform local;
        SimulatedHelper h(local);
        h.install();
        h.setBuild(c.installed);
        local.foundation().bundle().setInfoStrings({{"HelperCFBundleVersion", c.expected}});
        VDRXPC v;
        std::vector<std::optional<bool>> got;
        v.checkHelperVersion(v.connectHelper({}), {[&](std::optional<bool> r) { got.push_back(r); }, nullptr});
        local.clock().fastForwardBy(10s);
        // Exactly one answer is expected, even with the clock moved well past the time-out.
        EXPECT_EQ(got, (std::vector<std::optional<bool>>{c.replaced}));
        EXPECT_EQ(local.serviceManagement().blessCalls().size(), c.replaced ? 1u : 0u);
        // The helper is asked for its version and nothing else; the replacement goes through
        // service management.
        EXPECT_EQ(h.methods(), (std::vector<std::string>{"getVersionWithCompletion"}));
    }
}

TEST_F(VersionCheckTest, AbsentProxyPrintsAndCompletesWithAbsentAtOnce) {
    start("2");
    client->checkHelperVersion(nullptr, {[this](std::optional<bool> r) { results.push_back(r); }, nullptr});
    // Checked before the clock moves, because this completion comes within the call itself.
    EXPECT_EQ(results, (std::vector<std::optional<bool>>{std::nullopt}));
    EXPECT_EQ(sim.foundation().standardOutput(), (std::vector<std::string>{"Helper not initialized"}));
    // Running past the time-out shows that no timer was left to complete a second time.
    sim.clock().fastForwardBy(10s);
    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(helper.calls().empty());
}

TEST_F(VersionCheckTest, FailedReplacementPrintsTheErrorAndCompletesWithAbsent) {
    helper.setBuild("1.9");
    start("1.10");
    // Cancelling the prompt makes the authorization fail after the older build has already been
    // found.
    sim.serviceManagement().cancelPrompt();
    check();
    sim.clock().fastForwardBy(10s);
    EXPECT_EQ(results, (std::vector<std::optional<bool>>{std::nullopt}));
    EXPECT_EQ(sim.foundation().standardOutput(),
              (std::vector<std::string>{
                  "Helper installation error. Unable to get a valid loading authorization reference to load Helper "
                  "daemon"}));
    // The failed path must also give back any authorization reference it created.
    EXPECT_EQ(sim.serviceManagement().liveReferences(), 0u);
}

TEST_F(VersionCheckTest, TimeOutThenLateReplyOfAnOlderBuildStillInstallsAndTakesTheLatePath) {
    helper.setBuild("1.9");
    helper.setReplyDelay("getVersionWithCompletion", 7s);
    start("1.10");
    check();

    // The reply is due at 7 s, so at 5 s the check has given up and nothing has been installed.
    sim.clock().fastForwardBy(5s);
    EXPECT_EQ(results, (std::vector<std::optional<bool>>{std::nullopt}));
    EXPECT_EQ(blesses(), 0u);

    // 5 s + 2 s reaches the delayed reply. The first list must stay as it was, since its handler
    // has already been called.
    sim.clock().fastForwardBy(2s);
    EXPECT_EQ(results, (std::vector<std::optional<bool>>{std::nullopt}));
    EXPECT_EQ(lateResults, (std::vector<std::optional<bool>>{true}));
    EXPECT_EQ(blesses(), 1u);
    EXPECT_TRUE(sim.foundation().standardOutput().empty());
}

TEST_F(VersionCheckTest, SilentHelperGetsOneAbsentCompletion) {
    helper.neverReply("getVersionWithCompletion");
    start("1.10");
    check();
    sim.clock().fastForwardBy(60s);
    EXPECT_EQ(results, (std::vector<std::optional<bool>>{std::nullopt}));
    EXPECT_TRUE(lateResults.empty());
}

TEST_F(VersionCheckTest, ReplacedHelperReportsTheNewBuildAfterItExits) {
    helper.setBuild("1.9");
    helper.setBuildAfterBless("1.10");
    start("1.10");
    check();
    sim.clock().runUntilIdle();
    // An assertion, because the second half makes sense only after a successful replacement.
    ASSERT_EQ(results, (std::vector<std::optional<bool>>{true}));

    // The old process keeps running its build until it exits.
    EXPECT_EQ(helper.build(), "1.9");
    proxy->exitHelper();
    sim.clock().runUntilIdle();
    check();
    sim.clock().fastForwardBy(10s);
    // The second check finds 1.10 against 1.10 and adds false to the same list.
    EXPECT_EQ(results, (std::vector<std::optional<bool>>{true, false}));
    EXPECT_EQ(helper.build(), "1.10");
    // One launch served the first check, the other came after exitHelper.
    EXPECT_EQ(helper.launchCount(), 2u);
}

}  // namespace
