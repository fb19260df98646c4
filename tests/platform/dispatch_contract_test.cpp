// The dispatch contract, run against the live and the simulated implementation.
// Live runs use real threads and tiny real delays; every wait is bounded by a
// generous deadline, so a fault fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/live/gtk/glib_main_loop.h"
#include "platform/dispatch/live/asio_main_loop.h"
#include "platform/dispatch/live/live_dispatch.h"
#include "platform/dispatch/simulated/simulated_dispatch.h"

using namespace std::chrono_literals;
namespace dispatch = platform::dispatch;

namespace {

// Bounds the live main loop's run and the semaphore waits that are expected to succeed. It is also
// the delay of a signal that must come too late, so it has to stay far above the millisecond
// delays used in the tests.
constexpr dispatch::Duration kGenerous = 10s;

// Each harness offers the same three operations: the runtime, a run of the main queue, and a way
// to end that run. The tests are written against these alone, so a further implementation needs
// just a harness and an entry in the type list.
template <typename MainLoop>
class LiveHarness {
public:
    dispatch::Runtime& runtime() { return dispatch_; }
    // Runs main-queue work on this thread until `finish()`; false if it never came.
    bool runMainUntilFinished() { return dispatch_.runMainLoopFor(kGenerous); }
    // Reached through a task on the main queue, so it stops the loop from inside its own run.
    void finish() { dispatch_.stopMainLoop(); }

private:
    dispatch::LiveDispatch dispatch_{2, std::make_unique<MainLoop>()};
};
using LiveAsio = LiveHarness<dispatch::AsioMainLoop>;
// The window's main queue, on GLib's main loop.
using LiveGlib = LiveHarness<dispatch::GlibMainLoop>;

// No deadline is needed here: the run ends when no tasks remain, and success means that finish()
// was reached on the way. Work queued behind the finishing task therefore runs as well, which a
// live loop does not promise.
class SimulatedHarness {
public:
    dispatch::Runtime& runtime() { return *dispatch_; }
    bool runMainUntilFinished() {
        dispatch_->fastForwardUntilNoTasksRemain();
        // Reading and clearing in one step lets a test run the main loop several times. A flag
        // left set would make the next run report success without having finished.
        return finished_.exchange(false);
    }
    void finish() { finished_ = true; }

private:
    std::shared_ptr<dispatch::SimulatedDispatch> dispatch_ = std::make_shared<dispatch::SimulatedDispatch>();
    std::atomic<bool> finished_{false};
};

template <typename Harness>
class DispatchContract : public ::testing::Test {
protected:
    dispatch::Runtime& runtime() { return harness_.runtime(); }
    std::shared_ptr<dispatch::Queue> main() { return runtime().mainQueue(); }
    // Ends the run of the main loop once the main queue reaches this point.
    void finishOnMain() {
        // Posting, instead of finishing directly, lets main-queue work posted earlier run first.
        // It also gives a task on another queue a way to end the run from its own thread.
        main()->async([this] { harness_.finish(); });
    }
    bool runMain() { return harness_.runMainUntilFinished(); }
    // Taken from the runtime's own clock at the moment of the call, so in the simulated runtime it
    // is a point in simulated time.
    dispatch::TimePoint deadline() { return runtime().now() + kGenerous; }

    // A queue of each kind: the main queue and a serial one.
    std::vector<std::shared_ptr<dispatch::Queue>> eachKindOfQueue() {
        // The serial queue is made anew on each call. Tests go through both queues in turn and run
        // the main loop once for each.
        return {main(), runtime().makeSerialQueue("contract")};
    }

    Harness harness_;
};

using Implementations = ::testing::Types<LiveAsio, LiveGlib, SimulatedHarness>;
class ImplementationNames {
public:
    template <typename T>
    static std::string GetName(int) {
        // These names replace the index in the reported test names. Any type not matched here is
        // called "Simulated", so a new implementation needs a branch of its own.
        if (std::is_same_v<T, LiveAsio>) return "Live";
        return std::is_same_v<T, LiveGlib> ? "LiveGlib" : "Simulated";
    }
};
TYPED_TEST_SUITE(DispatchContract, Implementations, ImplementationNames);

TYPED_TEST(DispatchContract, QueueRunsItsTasksOneAtATimeInPostingOrder) {
    for (const auto& queue : this->eachKindOfQueue()) {
        SCOPED_TRACE(queue->label());
        constexpr int kTasks = 200;
        // Deliberately without a lock: the queue itself must keep the tasks apart. The test reads
        // it after the run has ended, which happens through the last task.
        std::vector<int> order;
        std::atomic<bool> running{false};
        std::atomic<int> overlaps{0};
        for (int i = 0; i < kTasks; ++i) {
            queue->async([&, i] {
                // The exchange returns true if another task is still between here and the reset
                // below, which counts as an overlap. The yield in between invites another thread
                // to step in while the flag is set.
                if (running.exchange(true)) ++overlaps;
                order.push_back(i);
                std::this_thread::yield();
                running = false;
                if (i == kTasks - 1) this->finishOnMain();
            });
        }
        ASSERT_TRUE(this->runMain());
        EXPECT_EQ(overlaps.load(), 0);
        ASSERT_EQ(order.size(), std::size_t{kTasks});
        for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[i], i);
    }
}

TYPED_TEST(DispatchContract, TasksPostedFromSeveralThreadsKeepEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 100;
    auto queue = this->runtime().makeSerialQueue("shared");
    // Filled by tasks of one serial queue, so the four producers do not touch it themselves; they
    // just post.
    std::vector<std::pair<int, int>> ran;  // (producer, sequence)
    {
        std::vector<std::thread> producers;
        for (int p = 0; p < kThreads; ++p) {
            producers.emplace_back([&, p] {
                for (int i = 0; i < kPerThread; ++i) queue->async([&ran, p, i] { ran.emplace_back(p, i); });
            });
        }
        // All producers must be done before the finishing task is posted, or it could land ahead
        // of some of their tasks and end the run early.
        for (auto& t : producers) t.join();
    }
    queue->async([this] { this->finishOnMain(); });
    ASSERT_TRUE(this->runMain());

    ASSERT_EQ(ran.size(), std::size_t{kThreads * kPerThread});
    // Holds the next sequence number expected from each producer. (0,0), (1,0), (0,1) passes,
    // since producers may interleave freely; (0,1) before (0,0) fails.
    std::vector<int> next(kThreads, 0);
    for (const auto& [producer, sequence] : ran) EXPECT_EQ(sequence, next[producer]++) << "producer " << producer;
}

TYPED_TEST(DispatchContract, PostingNeverRunsTheTaskInline) {
    for (const auto& queue : this->eachKindOfQueue()) {
        SCOPED_TRACE(queue->label());
        std::vector<std::string> order;
        // The posts come from a task already running on the same queue, where running them inline
        // would be most tempting. "poster returned" is recorded last in the code but must come
        // first in the result.
        queue->async([&] {
            queue->async([&] { order.push_back("async"); });
            queue->asyncAfter(0ms, [&] { order.push_back("asyncAfter zero"); });
            // A negative delay counts as due at once, like zero, and keeps its place in posting
            // order. The finishing task is posted after both, so a queue that let plain tasks
            // overtake them could end the run with entries missing.
            queue->asyncAfter(-5ms, [&] { order.push_back("asyncAfter negative"); });
            queue->async([this] { this->finishOnMain(); });
            order.push_back("poster returned");
        });
        ASSERT_TRUE(this->runMain());
        EXPECT_EQ(order,
                  (std::vector<std::string>{"poster returned", "async", "asyncAfter zero", "asyncAfter negative"}));
    }

    // Posted from the main thread while it is not running its queue: nothing runs.
    bool ran = false;
    this->main()->async([&] { ran = true; });
    EXPECT_FALSE(ran);
    this->finishOnMain();
    ASSERT_TRUE(this->runMain());
    EXPECT_TRUE(ran);
}

TYPED_TEST(DispatchContract, QueueDroppedByItsOwnerStillRunsWhatWasPostedToIt) {
    std::vector<std::string> ran;
    {
        // The inner scope drops the test's handle while the 3ms task is still waiting. The result
        // vector is declared outside it because the tasks outlive the scope.
        auto queue = this->runtime().makeSerialQueue("dropped");
        queue->async([&] { ran.push_back("async"); });
        queue->asyncAfter(3ms, [&] {
            ran.push_back("asyncAfter");
            this->finishOnMain();
        });
    }
    ASSERT_TRUE(this->runMain());
    EXPECT_EQ(ran, (std::vector<std::string>{"async", "asyncAfter"}));
}

TYPED_TEST(DispatchContract, DelayedTasksRunInDueOrderAndNeverEarly) {
    for (const auto& queue : this->eachKindOfQueue()) {
        SCOPED_TRACE(queue->label());
        struct Run {
            std::string name;
            dispatch::Duration late;  // how long after its due time it ran
        };
        std::vector<Run> runs;
        auto post = [&](const std::string& name, dispatch::Duration delay, bool last = false) {
            // Taken before the post, so the queue cannot count the delay from an earlier moment
            // than this. A negative lateness then really means that the task ran early.
            const auto due = this->runtime().now() + delay;
            queue->asyncAfter(delay, [this, &runs, name, due, last] {
                runs.push_back({name, this->runtime().now() - due});
                if (last) this->finishOnMain();
            });
        };
        // The longest delay is posted first and the shortest last, so running in posting order
        // would fail. The task due last ends the run.
        post("15ms", 15ms, true);
        post("5ms", 5ms);
        post("10ms", 10ms);
        post("now", 0ms);

        ASSERT_TRUE(this->runMain());
        ASSERT_EQ(runs.size(), 4u);
        EXPECT_EQ(runs[0].name, "now");
        EXPECT_EQ(runs[1].name, "5ms");
        EXPECT_EQ(runs[2].name, "10ms");
        EXPECT_EQ(runs[3].name, "15ms");
        // There is no upper bound on lateness, since real threads may be scheduled late.
        for (const auto& run : runs) EXPECT_GE(run.late, dispatch::Duration::zero()) << run.name << " ran early";
    }
}

TYPED_TEST(DispatchContract, TasksWithTheSameDelayRunInPostingOrder) {
    for (const auto& queue : this->eachKindOfQueue()) {
        SCOPED_TRACE(queue->label());
        constexpr int kTasks = 50;
        std::vector<int> order;
        for (int i = 0; i < kTasks; ++i) queue->asyncAfter(3ms, [&order, i] { order.push_back(i); });
        // Has the same delay as the others and is posted after them, so by the rule under test it
        // runs when all 50 are done.
        queue->asyncAfter(3ms, [this] { this->finishOnMain(); });
        ASSERT_TRUE(this->runMain());
        ASSERT_EQ(order.size(), std::size_t{kTasks});
        for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[i], i);
    }
}

TYPED_TEST(DispatchContract, ADelayedTaskTakenBackNeverRunsAndLeavesItsQueueAtOnce) {
    for (const auto& queue : this->eachKindOfQueue()) {
        SCOPED_TRACE(queue->label());
        std::vector<std::string> ran;
        // A probe for the task's lifetime: the 10s task holds a copy, making the count 2 while it
        // is queued. A count of 1 after cancelling shows that the closure was destroyed right
        // away, not when it came due.
        const auto captured = std::make_shared<int>(0);
        const auto start = this->runtime().now();
        // Holds the queue until every task is posted and taken back: a queue with a
        // thread of its own could otherwise start one at once.
        const auto gate = this->runtime().makeSemaphore(0);
        // On the main queue this task has not started yet, as the test thread is not running it.
        // The gate is signalled before the run begins, so the wait then returns at once instead of
        // blocking the thread that would signal it.
        queue->async([this, gate] { (void)gate->wait(this->deadline()); });
        const auto far = queue->asyncAfter(10s, [&ran, captured] { ran.push_back("10s"); });
        const auto soon = queue->asyncAfter(1ms, [&ran] { ran.push_back("1ms"); });
        const auto now = queue->asyncAfter(0ms, [&ran] { ran.push_back("0ms"); });
        // The handle returned here is dropped and the task is still expected to run: letting go of
        // a handle does not cancel.
        queue->asyncAfter(2ms, [&ran] { ran.push_back("2ms"); });
        const auto last = queue->asyncAfter(3ms, [this, &ran] {
            ran.push_back("3ms");
            this->finishOnMain();
        });
        far->cancel();
        soon->cancel();
        soon->cancel();  // harmless twice
        now->cancel();
        EXPECT_EQ(captured.use_count(), 1) << "the task taken back is still queued";
        gate->signal();

        ASSERT_TRUE(this->runMain());
        last->cancel();  // harmless once run
        EXPECT_EQ(ran, (std::vector<std::string>{"2ms", "3ms"}));
        // Measured on the runtime's clock. In the simulation, a cancelled entry that stayed queued
        // would pull the clock forward to its due time, 10s on.
        EXPECT_LT(this->runtime().now() - start, dispatch::Duration(10s)) << "the queue waited for a task taken back";
    }
}

TYPED_TEST(DispatchContract, SemaphoreCountsSignalsAndInitialValue) {
    auto semaphore = this->runtime().makeSemaphore(2);
    // A deadline already reached turns each wait into a try that does not block. It must still
    // succeed while the count is above zero: from 2, two waits pass and the third fails.
    const auto now = this->runtime().now();
    EXPECT_TRUE(semaphore->wait(now));
    EXPECT_TRUE(semaphore->wait(now));
    EXPECT_FALSE(semaphore->wait(now));

    // Nobody is waiting, so the signals have to be stored; both are then taken by the next two
    // waits.
    semaphore->signal();
    semaphore->signal();
    EXPECT_TRUE(semaphore->wait(this->runtime().now()));
    EXPECT_TRUE(semaphore->wait(this->runtime().now()));
    EXPECT_FALSE(semaphore->wait(this->runtime().now()));
}

TYPED_TEST(DispatchContract, SemaphoreWaitOnTheMainThreadHoldsMainWorkButNotOtherQueues) {
    auto semaphore = this->runtime().makeSemaphore(0);
    std::atomic<bool> mainRan{false};
    this->main()->async([&] { mainRan = true; });
    // The queue is a temporary, dropped as soon as the task is posted, and the task holds its own
    // reference to the semaphore. Its work must go ahead while the main thread is blocked in the
    // wait.
    this->runtime().makeSerialQueue("signaller")->asyncAfter(5ms, [semaphore] { semaphore->signal(); });

    EXPECT_TRUE(semaphore->wait(this->deadline()));
    // The wait must not run main-queue work to pass the time, even though that task was posted
    // first.
    EXPECT_FALSE(mainRan);

    this->finishOnMain();
    ASSERT_TRUE(this->runMain());
    EXPECT_TRUE(mainRan);
}

TYPED_TEST(DispatchContract, SemaphoreWaitFailsAtItsDeadline) {
    auto semaphore = this->runtime().makeSemaphore(0);
    auto late = this->runtime().makeSerialQueue("late");
    // The signal comes 10s on, long after the 20ms deadline, so the wait can end only by timing
    // out. The task shares ownership of the semaphore because it may still be pending when the
    // test returns.
    late->asyncAfter(kGenerous, [semaphore] { semaphore->signal(); });

    const auto deadline = this->runtime().now() + 20ms;
    EXPECT_FALSE(semaphore->wait(deadline));
    // A refusal before the deadline would be as wrong as a success; how long after it the wait
    // returns is left open.
    EXPECT_GE(this->runtime().now(), deadline);
}

TYPED_TEST(DispatchContract, SemaphoreWaitOnAQueueIsWokenFromAnotherQueue) {
    auto semaphore = this->runtime().makeSemaphore(0);
    auto waiter = this->runtime().makeSerialQueue("waiter");
    auto signaller = this->runtime().makeSerialQueue("signaller");
    // Keeps three outcomes apart: -1 if the waiting task did not get that far, 0 if the wait timed
    // out, 1 if it was woken.
    std::atomic<int> result{-1};
    waiter->async([&, semaphore] {
        // Posted from inside the waiting task, just before it blocks its own queue. The signal can
        // arrive only if the other queue makes progress meanwhile.
        signaller->asyncAfter(2ms, [semaphore] { semaphore->signal(); });
        result = semaphore->wait(this->deadline()) ? 1 : 0;
        this->finishOnMain();
    });
    ASSERT_TRUE(this->runMain());
    EXPECT_EQ(result.load(), 1);
}

}  // namespace
