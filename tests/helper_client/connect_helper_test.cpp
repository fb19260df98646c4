/*
 * Exercises VDRXPC::connectHelper on a simulated platform: installing a missing helper, the errors
 * it throws, and what a proxy does once its helper dies, vanishes or cannot be reached. The tests
 * run the simulated clock after each step and only then look for a reply or an interruption. Every
 * test gets a platform, helper and client of its own, and most checks read what the platform and
 * the helper recorded.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper_client/vdrxpc.h"
#include "platform/simulated/simulated_platform.h"
#include "tests/helper_client/interruption_counter.h"
#include "tests/support/simulated_helper.h"

using helper_client::VDRXPC;
using helper_client::XPCError;
using helper_client_test::InterruptionCounter;
using test_support::SimulatedHelper;

namespace {

class ConnectHelperTest : public ::testing::Test {
protected:
    // Sends "access" and reports whether its reply came.
    bool accessReplies(helper_client::VDRHelperProtocol& proxy) {
        // Shared with the block rather than captured by reference: when no reply comes, the block
        // may outlive this call, and it must not write to a variable that is gone.
        auto replied = std::make_shared<bool>(false);
        proxy.access("/lib/core.dylib", [replied](bool, std::string, std::string) { *replied = true; });
        sim.clock().runUntilIdle();
        return *replied;
    }
    std::size_t connections() { return sim.xpc().connectionCount(helper_client::kHelperMachServiceName); }

    // Declared before the helper, which is built from it; destruction runs in reverse, so the
    // helper goes first.
    platform::SimulatedPlatform sim;
    SimulatedHelper helper{sim};
    VDRXPC client;
};

TEST_F(ConnectHelperTest, MissingHelperIsInstalledOnceThenConnectedAtOnce) {
    auto proxy = client.connectHelper({});
    ASSERT_TRUE(proxy);
    EXPECT_EQ(sim.serviceManagement().promptCount(), 1u);
    EXPECT_EQ(sim.serviceManagement().liveReferences(), 0u);
    EXPECT_TRUE(helper.installed());
    EXPECT_TRUE(accessReplies(*proxy));
    // Simulated time has not moved, so neither the installation nor the first call waited on a
    // timer.
    EXPECT_EQ(sim.clock().elapsed(), platform::dispatch::Duration::zero());

    // The file is there now: no second installation.
    auto second = client.connectHelper({});
    EXPECT_TRUE(accessReplies(*second));
    EXPECT_EQ(sim.serviceManagement().blessCalls().size(), 1u);
    EXPECT_EQ(helper.methods(), (std::vector<std::string>{"access", "access"}));
}

TEST_F(ConnectHelperTest, InstalledHelperIsNotInstalledAgain) {
    helper.install();
    auto proxy = client.connectHelper({});
    EXPECT_TRUE(accessReplies(*proxy));
    // Checks createCalls rather than blessCalls, so an authorization that is asked for and then
    // not used would fail the test too.
    EXPECT_TRUE(sim.serviceManagement().createCalls().empty());
}

TEST_F(ConnectHelperTest, CancelledPromptThrowsAndAttemptsNoConnection) {
    sim.serviceManagement().cancelPrompt();
    try {
        (void)client.connectHelper({});
        FAIL() << "connectHelper did not throw";
    } catch (const XPCError& e) {
        EXPECT_EQ(e.kind(), XPCError::Kind::helperInstallation);
        EXPECT_EQ(e.localizedDescription(),
                  "Helper installation error. Unable to get a valid loading authorization reference to load Helper "
                  "daemon");
    }
    EXPECT_EQ(connections(), 0u);
    EXPECT_EQ(helper.launchCount(), 0u);
    EXPECT_EQ(sim.serviceManagement().liveReferences(), 0u);
}

TEST_F(ConnectHelperTest, ProxyThatCannotBeMadeIsAConnectionError) {
    struct Case {
        // The error given to the failed creation. Without one, the description has to fall back to
        // "Unknown error".
        std::optional<platform::foundation::Error> handed;
        std::string description;
    };
    const Case cases[] = {
        {platform::foundation::Error("XPCConnection", 4099, "Couldn\u2019t communicate with a helper application."),
         "Helper connection error. Couldn\u2019t communicate with a helper application."},
        {std::nullopt, "Helper connection error. Unknown error"},
    };
    helper.install();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        sim.xpc().setProxyCreationFails(true, c.handed);
        try {
            (void)client.connectHelper({});
            // ADD_FAILURE lets the loop go on; FAIL would return from the test and skip the cases
            // left.
            ADD_FAILURE() << "connectHelper did not throw";
        } catch (const XPCError& e) {
            EXPECT_EQ(e.kind(), XPCError::Kind::helperConnection);
            EXPECT_EQ(e.localizedDescription(), c.description);
        }
    }
    // A failed connection never leads to an installation.
    EXPECT_TRUE(sim.serviceManagement().createCalls().empty());
}

TEST_F(ConnectHelperTest, UnreachableHelperPrintsOneLineAndNeverReplies) {
    struct Case {
        const char* name;
        // Runs after connectHelper has returned a proxy, so connecting succeeds in each case and
        // the trouble shows only in the calls made later.
        std::function<void()> breakIt;
        std::string line;
    };
    const Case cases[] = {
        {"installed but cannot be started",
         [&] { sim.xpc().setLaunchable(helper_client::kHelperMachServiceName, false); },
         "Unable to connect to Helper although it is installed"},
        {"removed after connecting", [&] { helper.uninstall(); }, "Helper is not installed"},
        {"connection broken", [&] { sim.xpc().breakConnections(helper_client::kHelperMachServiceName); },
         "Unable to connect to Helper although it is installed"},
        {"helper not running as root",
         [&] {
             // The running helper has to end first, so that the next call needs a new one, which
             // then comes up as user 501 instead of root.
             helper.die();
             sim.xpc().setServiceUserIdentifier(helper_client::kHelperMachServiceName, 501);
         },
         "Unable to connect to Helper although it is installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one platform, so each begins by installing the helper again, setting its
        // user back to 0 and clearing the lines printed before.
        helper.install();
        sim.xpc().setServiceUserIdentifier(helper_client::kHelperMachServiceName, 0);
        sim.foundation().clearOutput();
        InterruptionCounter interruptions;
        auto proxy = client.connectHelper(interruptions.handlers());
        c.breakIt();
        sim.clock().runUntilIdle();
        EXPECT_FALSE(accessReplies(*proxy));
        // The second call is deliberate: it fails as well, but must not add a second line to the
        // output compared below.
        EXPECT_FALSE(accessReplies(*proxy));
        EXPECT_EQ(sim.foundation().standardOutput(), (std::vector<std::string>{c.line}));
        // An unreachable helper is not an interruption, so the handler stays unused even in the
        // case where the helper died.
        EXPECT_EQ(interruptions.count(), 0);
    }
}

TEST_F(ConnectHelperTest, InterruptionRunsTheHandlerAndTheConnectionLivesOn) {
    struct Case {
        const char* name;
        bool withHandler;
        int interruptions;
    };
    const Case cases[] = {
        {"no handler", false, 0},
        {"handler", true, 1},
    };
    helper.install();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InterruptionCounter interruptions;
        auto proxy = client.connectHelper(c.withHandler ? interruptions.handlers()
                                                        : helper_client::VDRXPC::ConnectionHandlers{});
        ASSERT_TRUE(accessReplies(*proxy));

        helper.die();
        sim.clock().runUntilIdle();
        EXPECT_EQ(interruptions.count(), c.interruptions);
        // The connection survives the interruption and reaches the restarted helper.
        EXPECT_TRUE(accessReplies(*proxy));
    }
    // Unlike an unreachable helper, an interrupted one leaves nothing on standard output, with or
    // without a handler.
    EXPECT_TRUE(sim.foundation().standardOutput().empty());
}

TEST_F(ConnectHelperTest, PendingReplyOfAnEndedHelperIsLostBeforeTheRestore) {
    helper.install();
    // The helper takes the call but holds back its reply, so the call is still pending when the
    // helper dies.
    helper.neverReply("iosOn");
    InterruptionCounter interruptions;
    auto proxy = client.connectHelper(interruptions.handlers());
    bool replied = false;
    proxy->iosOn("/lib/core.dylib", "1", "", true, [&] { replied = true; });
    sim.clock().runUntilIdle();
    helper.die();
    // Goes through delayed tasks as well, so a late reply or a second interruption would have
    // shown by the time of the checks.
    sim.clock().fastForwardUntilNoTasksRemain();
    EXPECT_FALSE(replied);
    EXPECT_EQ(interruptions.count(), 1);
}

TEST_F(ConnectHelperTest, TheConnectionLivesAsLongAsTheProxy) {
    helper.install();
    auto proxy = client.connectHelper({});
    ASSERT_TRUE(accessReplies(*proxy));
    EXPECT_EQ(connections(), 1u);
    // The client is still alive here. The proxy alone keeps the connection open, so dropping it
    // takes the count from 1 to 0.
    proxy.reset();
    EXPECT_EQ(connections(), 0u);
}

}  // namespace
