/*
 * Checks the simulated helper itself: its reply timing, deaths, relaunches and message records.
 * Messages go through a real VDRXPC proxy in the first test and a bare connection in the second.
 * Time is the platform's simulated clock, so nothing is delivered or answered in a test until that
 * clock is advanced or run until idle.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper_client/vdrxpc.h"
#include "platform/simulated/simulated_platform.h"
#include "tests/helper_client/interruption_counter.h"
#include "tests/support/simulated_helper.h"

using namespace std::chrono_literals;
using platform::dispatch::Duration;
using test_support::SimulatedHelper;

namespace {

// The fixture other suites build on answers as scripted, per method or globally.
TEST(SimulatedHelper, AnswersAsScripted) {
    struct Case {
        const char* name;
        std::function<void(SimulatedHelper&)> script;
        // The length of this list also sets how many messages the case sends.
        std::vector<std::optional<Duration>> replyTimes;  // per message sent; none: never
        int restores;
        std::size_t launches;
    };
    // When the helper dies on the method, both messages kill it: two interruptions, two launches,
    // no reply. When it dies on the next message only, the second message starts launch 2 and is
    // answered at 0s.
    const Case cases[] = {
        {"at once", [](auto&) {}, {0s, 0s}, 0, 1},
        {"after a delay", [](auto& h) { h.setReplyDelay(3s); }, {3s, 3s}, 0, 1},
        {"the method's own delay wins",
         [](auto& h) {
             h.neverReply();
             h.setReplyDelay("iosOff", 2s);
         },
         {2s, 2s}, 0, 1},
        {"never", [](auto& h) { h.neverReply("iosOff"); }, {std::nullopt, std::nullopt}, 0, 1},
        {"dies on the method", [](auto& h) { h.dieOn("iosOff"); }, {std::nullopt, std::nullopt}, 2, 2},
        {"dies on the next message only", [](auto& h) { h.dieOnNextMessage(); }, {std::nullopt, 0s}, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SimulatedPlatform sim;
        SimulatedHelper helper(sim);
        helper.install();
        c.script(helper);
        helper_client_test::InterruptionCounter interruptions;
        auto proxy = helper_client::VDRXPC().connectHelper(interruptions.handlers());

        std::vector<std::optional<Duration>> replyTimes;
        for (std::size_t i = 0; i < c.replyTimes.size(); ++i) {
            const Duration sent = sim.clock().elapsed();
            std::optional<Duration> at;
            proxy->iosOff("/lib", [&] { at = sim.clock().elapsed() - sent; });
            // Must stay longer than the longest scripted delay, 3s: a later reply would count as
            // none and write to locals of an iteration that has ended.
            sim.clock().fastForwardBy(10s);
            replyTimes.push_back(at);
        }
        EXPECT_EQ(replyTimes, c.replyTimes);
        EXPECT_EQ(interruptions.count(), c.restores);
        EXPECT_EQ(helper.launchCount(), c.launches);
        // Both messages are recorded even when the helper dies or stays silent.
        EXPECT_EQ(helper.methods(), (std::vector<std::string>{"iosOff", "iosOff"}));
    }
}

TEST(SimulatedHelper, IsReachableOnlyOnceInstalledAndCountsUnreadableMessages) {
    platform::SimulatedPlatform sim;
    SimulatedHelper helper(sim);
    EXPECT_FALSE(helper.installed());

    auto connection = sim.xpc().makeConnection(helper_client::kHelperMachServiceName,
                                               platform::xpc::ConnectionOptions::Privileged);
    connection->resume();
    auto proxy = connection->remoteObjectProxyWithErrorHandler([](platform::foundation::Error) {});
    proxy->send(platform::xpc::Message{{"method", "iosOff"}}, [](platform::xpc::Message) {});
    // Runs the pending delivery, so zero launches means the message found no helper, not that it
    // was still waiting.
    sim.clock().runUntilIdle();
    EXPECT_EQ(helper.launchCount(), 0u);

    helper.install();
    EXPECT_TRUE(helper.installed());
    EXPECT_EQ(helper.installPath(), helper_client::kHelperInstallPath);
    auto second = sim.xpc().makeConnection(helper_client::kHelperMachServiceName,
                                           platform::xpc::ConnectionOptions::Privileged);
    second->resume();
    // Names the method but carries no path, unlike the proxy call in the test above. The helper
    // starts, counts it as rejected and records no call.
    second->remoteObjectProxyWithErrorHandler(nullptr)->send(platform::xpc::Message{{"method", "iosOff"}});
    sim.clock().runUntilIdle();
    EXPECT_TRUE(helper.running());
    EXPECT_EQ(helper.rejectedMessages(), 1u);
    EXPECT_TRUE(helper.calls().empty());
}

}  // namespace
