// The duty to answer a method call exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/ui_engine/method_result.h"

namespace ui = platform::ui_engine;

namespace {

// Counts since the fixture started: other tests in the process move the totals.
class MethodResultTest : public ::testing::Test {
protected:
    // The values are given by position, so their order has to follow the members of Counts.
    ui::Audit::Counts delta() const {
        const auto now = ui::Audit::counts();
        return {now.created - start_.created, now.answered - start_.answered,
                now.refusedSecondAnswers - start_.refusedSecondAnswers,
                now.destroyedUnanswered - start_.destroyedUnanswered};
    }
    // The callback writes to delivered_ through this and without a lock, so a result made here is
    // answered on the test's own thread. The tests that answer from other threads bring their own
    // callback.
    std::unique_ptr<ui::MethodResult> make() {
        return std::make_unique<ui::MethodResult>([this](ui::MethodReply reply) { delivered_.push_back(reply); });
    }

    // Taken when the fixture is built, which googletest does anew for each test, so it precedes
    // every result the test makes.
    ui::Audit::Counts start_ = ui::Audit::counts();
    std::vector<ui::MethodReply> delivered_;
};

TEST_F(MethodResultTest, EachKindOfAnswerIsDeliveredOnce) {
    // Each temporary is destroyed at the end of its statement, so the counts below already include
    // the destructors.
    make()->success(ui::Value("on"));
    make()->error("xpc_connection_error", "refused", ui::Value(3));
    make()->notImplemented();

    EXPECT_EQ(delivered_, (std::vector<ui::MethodReply>{ui::SuccessReply{ui::Value("on")},
                                                       ui::ErrorReply{"xpc_connection_error", "refused", ui::Value(3)},
                                                       ui::NotImplementedReply{}}));
    const auto counts = delta();
    EXPECT_EQ(counts.created, 3u);
    EXPECT_EQ(counts.answered, 3u);
    EXPECT_EQ(counts.refusedSecondAnswers, 0u);
    EXPECT_EQ(counts.destroyedUnanswered, 0u);
}

TEST_F(MethodResultTest, SecondAnswerIsRefusedAndCounted) {
    // Held to the end of the test, as in the others here that break the duty on purpose; the tests
    // that keep it go without.
    ui::Audit::Tolerate tolerate;
    auto result = make();
    EXPECT_TRUE(result->success(ui::Value(true)));
    EXPECT_TRUE(result->answered());
    EXPECT_FALSE(result->error("late", "time-out after completion"));
    EXPECT_FALSE(result->notImplemented());
    EXPECT_FALSE(result->success());
    // Destroyed before the counts are read, to show that refused answers do not make an answered
    // result count as unanswered.
    result.reset();

    EXPECT_EQ(delivered_, (std::vector<ui::MethodReply>{ui::SuccessReply{ui::Value(true)}}));
    EXPECT_EQ(delta().refusedSecondAnswers, 3u);
    EXPECT_EQ(delta().destroyedUnanswered, 0u);
}

TEST_F(MethodResultTest, ResultDestroyedUnansweredIsCounted) {
    ui::Audit::Tolerate tolerate;
    make().reset();
    // No answer is made up for the caller when a result is dropped; only the count tells of it.
    EXPECT_TRUE(delivered_.empty());
    EXPECT_EQ(delta().created, 1u);
    EXPECT_EQ(delta().answered, 0u);
    EXPECT_EQ(delta().destroyedUnanswered, 1u);
}

TEST_F(MethodResultTest, RacingAnswersFromSeveralThreadsDeliverExactlyOne) {
    ui::Audit::Tolerate tolerate;
    constexpr int kRounds = 200;
    constexpr int kThreads = 4;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> deliveries{0};
        std::atomic<int> winners{0};
        // An atomic count, since a faulty second delivery could come from another thread at the
        // same moment.
        ui::MethodResult result([&](ui::MethodReply) { ++deliveries; });
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The threads spin until go is set, so that they answer at nearly the same time;
            // otherwise the first could finish before the last had started. t is copied because
            // the loop goes on changing it.
            threads.emplace_back([&, t] {
                while (!go) std::this_thread::yield();
                if (result.success(ui::Value(t))) ++winners;
            });
        }
        go = true;
        // Joined before the counts are read and before result and the atomics, which the threads
        // hold by reference, leave scope.
        for (auto& thread : threads) thread.join();
        ASSERT_EQ(deliveries.load(), 1) << "round " << round;
        ASSERT_EQ(winners.load(), 1) << "round " << round;
    }
    // One answer per round gives 200, and the other three threads of each round give 600 refusals.
    EXPECT_EQ(delta().answered, std::uint64_t{kRounds});
    EXPECT_EQ(delta().refusedSecondAnswers, std::uint64_t{kRounds * (kThreads - 1)});
}

TEST_F(MethodResultTest, AnswerFromAnotherThreadReachesTheCaller) {
    std::optional<ui::MethodReply> reply;
    auto result = std::make_unique<ui::MethodResult>([&](ui::MethodReply r) { reply = std::move(r); });
    // The thread's function owns the result, and the join puts the write to reply before the reads
    // below.
    std::thread([result = std::move(result)] { result->error("TIMEOUT", "timed out"); }).join();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, ui::MethodReply(ui::ErrorReply{"TIMEOUT", "timed out", std::nullopt}));
    EXPECT_EQ(delta().destroyedUnanswered, 0u);
}

}  // namespace
