// Completions racing their time-outs on real threads: every call is answered
// exactly once, and only the winner performs the effect tied to its answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "channel/request.h"
#include "platform/dispatch/live/live_dispatch.h"
#include "platform/platform.h"
#include "platform/ui_engine/method_result.h"

namespace {
using namespace std::chrono_literals;
namespace dispatch = platform::dispatch;
namespace ui = platform::ui_engine;
using channel::Request;

TEST(RequestRace, EveryCallIsAnsweredExactlyOnceWhateverWins) {
    constexpr int kRequests = 3000;
    auto live = std::make_shared<dispatch::LiveDispatch>(4);
    platform::Platform platform;
    platform.dispatch = live;
    platform::ScopedPlatform installed(platform);
    ui::Audit::reset();

    std::vector<std::atomic<int>> answers(kRequests);
    std::atomic<int> effects{0}, completionWins{0}, finished{0};
    auto done = live->makeSemaphore(0);
    std::vector<std::shared_ptr<dispatch::Queue>> connections;
    for (int i = 0; i < 4; ++i) connections.push_back(live->makeSerialQueue("connection"));

    // Completions land within a few milliseconds either side of the 1-second
    // time-out, on four connection queues, while the main queue runs time-outs.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> jitter(-3000, 3000);
    live->mainQueue()->async([&] {
        for (int i = 0; i < kRequests; ++i) {
            auto request = Request::make(std::make_unique<ui::MethodResult>([&, i](ui::MethodReply reply) {
                answers[i]++;
                if (std::holds_alternative<ui::SuccessReply>(reply) &&
                    std::get<ui::SuccessReply>(reply).value == ui::Value("completed"))
                    completionWins++;
                if (++finished == kRequests) done->signal();
            }));
            connections[i % 4]->asyncAfter(1s + std::chrono::microseconds(jitter(random)), [request, &effects] {
                if (!request->claim()) return;
                effects++;
                request->result().success("completed");
            });
            Request::armTimeout(request, 1s, ui::Value("timed out"));
        }
    });
    std::thread waiter([&] {
        done->wait(dispatch::now() + 30s);
        live->stopMainLoop();
    });
    live->runMainLoop();
    waiter.join();

    ASSERT_EQ(finished.load(), kRequests);
    for (int i = 0; i < kRequests; ++i) ASSERT_EQ(answers[i].load(), 1) << "request " << i;
    EXPECT_EQ(effects.load(), completionWins.load());
    const auto counts = ui::Audit::counts();
    EXPECT_EQ(counts.answered, static_cast<std::uint64_t>(kRequests));
    EXPECT_EQ(counts.refusedSecondAnswers, 0u);
    EXPECT_EQ(counts.destroyedUnanswered, 0u);
    // Both sides must actually have won some races for the test to mean anything.
    EXPECT_GT(completionWins.load(), 0);
    EXPECT_LT(completionWins.load(), kRequests);
}

}  // namespace
