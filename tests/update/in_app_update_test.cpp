/*
 * Drives the in-app update handler with method calls against a simulated platform and helper, and
 * checks the replies. A request first passes the argument check; then the handler connects to the
 * helper, installing it if it is missing, and sends the installer path with the process id. The
 * helper's reply, an error or a time-out becomes the answer. The fixture's calls return a list
 * that fills as replies arrive, so a second answer to one request would show. Time is that of the
 * simulated clock, which lets tests stop 1 ms before a deadline.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/simulated/simulated_platform.h"
#include "tests/support/simulated_helper.h"
#include "update/in_app_update.h"

namespace update {
namespace {
using namespace std::chrono_literals;
namespace ui = platform::ui_engine;
using test_support::HelperCall;
using test_support::SimulatedHelper;

struct Answers {
    std::vector<ui::MethodReply> replies;
};

ui::Value stringMap(std::initializer_list<std::pair<const char*, ui::Value>> entries) {
    ui::Map m;
    for (const auto& [k, v] : entries) m.emplace_back(ui::Value(k), v);
    return ui::Value(std::move(m));
}

class InAppUpdateTest : public ::testing::Test {
protected:
    std::shared_ptr<Answers> call(const std::string& method, ui::Value args) {
        // Shared with the reply callback, so a reply that comes after the test has moved on still
        // has a list to write to. The list may be empty on return, until the clock is advanced.
        auto answers = std::make_shared<Answers>();
        handler->handleMethodCall(
            ui::MethodCall{method, std::move(args)},
            std::make_unique<ui::MethodResult>([answers](ui::MethodReply r) { answers->replies.push_back(r); }));
        return answers;
    }
    std::shared_ptr<Answers> update(const std::string& path = "/tmp/Vandrel-2.0.pkg") {
        return call("inAppUpdate", stringMap({{"installerPath", ui::Value(path)}}));
    }
    // Without details the optional stays empty, which is not the same as one that holds a null
    // value.
    static ui::MethodReply error(const char* code, const char* message, std::optional<ui::Value> details = {}) {
        return ui::ErrorReply{code, message, std::move(details)};
    }

    platform::SimulatedPlatform sim;
    SimulatedHelper helper{sim};
    std::shared_ptr<InAppUpdate> handler = std::make_shared<InAppUpdate>();
};

TEST_F(InAppUpdateTest, BadArgumentsAndOtherMethodsAreRefusedWithoutConnecting) {
    ui::Map intKey = {{ui::Value("installerPath"), ui::Value("/x")}, {ui::Value(1), ui::Value("y")}};
    const std::vector<std::pair<const char*, ui::Value>> invalid = {
        {"none", ui::Value()},
        {"list", ui::Value(ui::List{ui::Value("/x")})},
        {"non-string value", stringMap({{"installerPath", "/x"}, {"force", true}})},
        {"null value", stringMap({{"installerPath", ui::Value()}})},
        {"null beside the path", stringMap({{"installerPath", "/x"}, {"force", ui::Value()}})},
        {"key that is not a string", ui::Value(intKey)},
        {"missing key", stringMap({{"path", "/x"}})},
    };
    for (const auto& [name, args] : invalid) {
        SCOPED_TRACE(name);
        auto answers = call("inAppUpdate", args);
        ASSERT_EQ(answers->replies.size(), 1u);
        EXPECT_EQ(answers->replies[0], error("INVALID_ARGUMENT", "Invalid arguments"));
    }
    auto other = call("InAppUpdate", stringMap({{"installerPath", "/x"}}));
    ASSERT_EQ(other->replies.size(), 1u);
    EXPECT_EQ(other->replies[0], ui::MethodReply(ui::NotImplementedReply{}));
    EXPECT_EQ(sim.serviceManagement().promptCount(), 0u);
    EXPECT_EQ(handler->remote(), nullptr);
    EXPECT_TRUE(helper.calls().empty());
}

TEST_F(InAppUpdateTest, MissingHelperIsInstalledThenTheRequestSentWithThePathAndProcessId) {
    sim.foundation().setProcessIdentifier(31337);
    auto answers = update("");  // the path is not examined
    EXPECT_EQ(sim.serviceManagement().promptCount(), 1u);
    sim.clock().runUntilIdle();
    ASSERT_EQ(answers->replies.size(), 1u);
    EXPECT_EQ(answers->replies[0], ui::MethodReply(ui::SuccessReply{}));
    EXPECT_EQ(helper.calls(), (std::vector<HelperCall>{{"inAppUpdateWithPath", {"", "31337"}}}));
    sim.clock().fastForwardBy(40s);  // the time-out finds it answered
    EXPECT_EQ(answers->replies.size(), 1u);
}

TEST_F(InAppUpdateTest, AHelperErrorBecomesInstallFailedWithItsDescription) {
    helper.install();
    // Only the description reaches the caller, as the details; the domain and the code 4 do not
    // appear in the reply.
    helper.setUpdateError(platform::foundation::Error("com.olvenna.app.helper", 4, "The signature does not match."));
    auto answers = update();
    sim.clock().runUntilIdle();
    ASSERT_EQ(answers->replies.size(), 1u);
    EXPECT_EQ(answers->replies[0], error("INSTALL_FAILED", "Installer failed", ui::Value("The signature does not match.")));
}

TEST_F(InAppUpdateTest, ASilentHelperTimesOutAfterFortySecondsAndALateReplyIsDropped) {
    helper.install();
    // The reply is due 1 s past the limit. Nothing has come at 39.999 s, the time-out answers at
    // 40 s, and moving on to 42 s passes the reply at 41 s without a second answer.
    helper.setReplyDelay("inAppUpdateWithPath", 41s);
    auto answers = update();
    sim.clock().fastForwardBy(39999ms);
    EXPECT_TRUE(answers->replies.empty());
    sim.clock().fastForwardBy(1ms);
    ASSERT_EQ(answers->replies.size(), 1u);
    EXPECT_EQ(answers->replies[0], error("TIMEOUT", "Installer operation timed out"));
    sim.clock().fastForwardBy(2s);
    EXPECT_EQ(answers->replies.size(), 1u);
}

// The person may take long to allow the installation; the installer's 40 s count
// only from when the request could be sent.
TEST_F(InAppUpdateTest, TheTimeOutStartsAfterTheInstallationPrompt) {
    sim.serviceManagement().setPromptDuration(30s);
    helper.setReplyDelay("inAppUpdateWithPath", 41s);
    auto answers = update();
    // The prompt used up 30 s inside the call. The next steps reach 69.999 s and 70 s, so the
    // limit ends at 30 + 40; counted from the request it would have ended at 40 s.
    EXPECT_EQ(sim.clock().elapsed(), 30s);
    sim.clock().fastForwardBy(39999ms);
    EXPECT_TRUE(answers->replies.empty());
    sim.clock().fastForwardBy(1ms);
    ASSERT_EQ(answers->replies.size(), 1u);
    EXPECT_EQ(answers->replies[0], error("TIMEOUT", "Installer operation timed out"));
}

TEST_F(InAppUpdateTest, AFailedConnectionLeavesNoProxyAndTheNextRequestTriesAgain) {
    sim.serviceManagement().cancelPrompt();
    auto failed = update();
    ASSERT_EQ(failed->replies.size(), 1u);
    EXPECT_EQ(failed->replies[0],
              error("XPC_CONNECTION_ERROR",
                    "Helper installation error. Unable to get a valid loading authorization reference to load Helper "
                    "daemon"));
    EXPECT_EQ(handler->remote(), nullptr);
    EXPECT_EQ(sim.clock().pendingTaskCount(), 0u);  // no time-out armed

    // Undoes the cancelled prompt. The count of 2 below shows that the failure was not remembered
    // and the user was asked again.
    sim.serviceManagement().setRightsAuthorizationStatus(platform::service_management::errAuthorizationSuccess);
    auto retried = update();
    sim.clock().runUntilIdle();
    EXPECT_EQ(retried->replies.at(0), ui::MethodReply(ui::SuccessReply{}));
    EXPECT_EQ(sim.serviceManagement().promptCount(), 2u);
}

TEST_F(InAppUpdateTest, RequestsShareOneConnectionAndAreAnsweredIndependently) {
    helper.install();
    helper.setReplyDelay("inAppUpdateWithPath", 10s);
    auto first = update("/first");
    const auto proxy = handler->remote();
    sim.clock().fastForwardBy(5s);
    // Set after the first request went out, so it applies to the second alone; the first keeps its
    // 10 s delay.
    helper.neverReply("inAppUpdateWithPath");
    auto second = update("/second");
    EXPECT_EQ(handler->remote(), proxy);
    EXPECT_EQ(helper.launchCount(), 1u);

    sim.clock().fastForwardBy(5s);
    EXPECT_EQ(first->replies, (std::vector<ui::MethodReply>{ui::SuccessReply{}}));
    EXPECT_TRUE(second->replies.empty());
    // Now at 45 s, which is 40 s after the second request was sent at 5 s. The first request's own
    // limit passed at 40 s without adding an answer.
    sim.clock().fastForwardBy(35s);
    EXPECT_EQ(second->replies, (std::vector<ui::MethodReply>{error("TIMEOUT", "Installer operation timed out")}));
    EXPECT_EQ(first->replies.size(), 1u);
}

TEST_F(InAppUpdateTest, TheChannelIsRegisteredOnTheRegistrarsMessenger) {
    auto controller = ui::ViewController::create();
    InAppUpdate::registerWithRegistrar(*controller->registrarForPlugin(kInAppUpdateChannelName));
    // Goes through the channel, not through `handler`; the argument error is enough to show that
    // the call arrived, and needs no helper.
    auto answers = sim.interface().call(kInAppUpdateChannelName, ui::MethodCall{"inAppUpdate", ui::Value()});
    EXPECT_EQ(answers->only(), error("INVALID_ARGUMENT", "Invalid arguments"));
}

}  // namespace
}  // namespace update
