// What only the live dispatch has: its main loop's start and stop, its teardown, and
// the queue's dispatch for work arriving on a socket's thread.
#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/live/asio_main_loop.h"
#include "platform/dispatch/live/gtk/glib_main_loop.h"
#include "platform/dispatch/live/live_dispatch.h"
#include "platform/dispatch/live/live_queue.h"

using namespace std::chrono_literals;
namespace dispatch = platform::dispatch;

namespace {

// Both main loops: Asio's (headless, console) and GLib's (the window).
std::vector<std::function<std::unique_ptr<dispatch::MainLoop>()>> eachMainLoop() {
    return {[] { return std::make_unique<dispatch::AsioMainLoop>(); },
            [] { return std::make_unique<dispatch::GlibMainLoop>(); }};
}

TEST(LiveDispatch, MainLoopStopsWhenAskedFromAnyThread) {
    for (const auto& makeLoop : eachMainLoop()) {
        dispatch::LiveDispatch live(2, makeLoop());

        // From a background queue, with no main-queue task involved.
        live.makeSerialQueue("stopper")->asyncAfter(2ms, [&] { live.stopMainLoop(); });
        EXPECT_TRUE(live.runMainLoopFor(10s));

        // Asked before the run starts: the run ends at once, and only that run.
        live.stopMainLoop();
        EXPECT_TRUE(live.runMainLoopFor(10s));
        EXPECT_FALSE(live.runMainLoopFor(5ms));

        // The loop keeps serving the main queue across runs.
        bool ran = false;
        live.mainQueue()->async([&] {
            ran = true;
            live.stopMainLoop();
        });
        live.runMainLoop();
        EXPECT_TRUE(ran);
    }
}

TEST(LiveDispatch, DelayBeyondTheClocksRangeMeansNever) {
    dispatch::LiveDispatch live;
    bool ranEarly = false;
    auto queue = live.mainQueue();
    queue->asyncAfter(dispatch::Duration::max(), [&] { ranEarly = true; });
    queue->asyncAfter(3ms, [&] { live.stopMainLoop(); });
    EXPECT_TRUE(live.runMainLoopFor(10s));
    EXPECT_FALSE(ranEarly);
}

// How often a thread of this process went to sleep.
long voluntarySwitchesOf(pid_t thread) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    const std::string field = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return -1;
}

TEST(LiveDispatch, ATimeOutTakenBackDoesNotWakeTheMainLoop) {
    for (const auto& makeLoop : eachMainLoop()) {
        dispatch::LiveDispatch live(2, makeLoop());
        const pid_t loopThread = ::gettid();  // the main loop runs on this thread
        std::promise<long> before;
        auto timeOut = live.mainQueue()->asyncAfter(20ms, [] { ADD_FAILURE() << "ran after it was taken back"; });
        // Taken back once the loop waits for it.
        live.mainQueue()->async([&] {
            timeOut->cancel();
            before.set_value(voluntarySwitchesOf(loopThread));
        });
        // Counted well past the time-out's time, before the stop: waking for the
        // stop may cost the loop more than one switch (a lock the stopper holds).
        long sleeps = -1;
        std::thread stopper([&] {
            const long start = before.get_future().get();
            std::this_thread::sleep_for(200ms);
            sleeps = voluntarySwitchesOf(loopThread) - start;
            live.stopMainLoop();
        });
        EXPECT_TRUE(live.runMainLoopFor(10s));
        stopper.join();
        // Once, to wait after the task; a second time means it woke for nothing.
        EXPECT_EQ(sleeps, 1);
    }
}

TEST(LiveDispatch, TeardownDropsPendingTasksUnrunAndFreesWhatTheyHold) {
    std::atomic<int> ran{0};
    std::weak_ptr<dispatch::Queue> watched;
    std::shared_ptr<dispatch::Queue> kept;
    {
        dispatch::LiveDispatch live;
        auto queue = live.makeSerialQueue("pending");
        watched = queue;
        kept = live.makeSerialQueue("kept");
        // A task that holds its own queue would keep it alive forever if never dropped.
        queue->asyncAfter(10s, [queue, &ran] { ++ran; });
        live.mainQueue()->async([&ran] { ++ran; });  // the main loop never runs
        kept->asyncAfter(10s, [&ran] { ++ran; });
    }
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(ran.load(), 0);

    // A queue that outlives its dispatch takes posts and drops them, holding nothing.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> heldWatch = held;
    kept->async([held] {});
    kept->asyncAfter(1ms, [held = std::move(held)] {});
    EXPECT_TRUE(heldWatch.expired());
    EXPECT_EQ(ran.load(), 0);
}

TEST(LiveDispatch, SerialQueuesRunInParallelWithEachOther) {
    // Two serial queues are two runners: one blocked waiting does not hold the other.
    dispatch::LiveDispatch live;
    auto first = live.makeSerialQueue("first");
    auto second = live.makeSerialQueue("second");
    auto released = live.makeSemaphore(0);
    auto done = live.makeSemaphore(0);
    std::atomic<bool> firstReleased{false};
    first->async([&live, released, done, &firstReleased] {
        firstReleased = released->wait(live.now() + 10s);
        done->signal();
    });
    second->async([released] { released->signal(); });
    ASSERT_TRUE(done->wait(live.now() + 10s));
    EXPECT_TRUE(firstReleased);
}

TEST(LiveQueue, DispatchRunsAtOnceWhileIdleOnAnyThreadAndKeepsTheOrder) {
    auto context = std::make_shared<asio::io_context>();
    auto queue = std::make_shared<dispatch::LiveQueue>(context, "dispatching");
    std::vector<std::string> order;

    // Idle: runs before dispatch returns, though no thread runs the context.
    queue->dispatch([&] { order.push_back("at once"); });
    order.push_back("after dispatch");
    // A task waits: behind it.
    queue->async([&] { order.push_back("first"); });
    queue->dispatch([&] { order.push_back("second"); });
    order.push_back("dispatch returns");
    context->run();

    // From its own task, never nested; and a strand turn that comes up while a
    // dispatched task runs is put off until it ends.
    context->restart();
    queue->dispatch([&] {
        queue->dispatch([&] { order.push_back("from its own task"); });
        context->poll();  // the turn of the task above comes up, and waits
        order.push_back("dispatched task ends");
    });
    context->restart();  // the poll above ran out of work
    context->run();
    EXPECT_EQ(order, (std::vector<std::string>{"at once", "after dispatch", "dispatch returns", "first", "second",
                                               "dispatched task ends", "from its own task"}));
    queue->close();  // and let the context run what closing leaves, so nothing holds the queue
    context->restart();
    context->run();
}

TEST(LiveQueue, TasksDispatchedFromOtherThreadsNeverRunBesideTheStrandsAndAllRun) {
    // The context's thread runs posted tasks while two other threads dispatch theirs.
    auto context = std::make_shared<asio::io_context>();
    auto queue = std::make_shared<dispatch::LiveQueue>(context, "shared");
    auto work = asio::make_work_guard(*context);
    std::thread runner([&] { context->run(); });
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> ran{0};
    int unguarded = 0;  // a data race if two tasks ever overlap (the thread sanitizer sees it)
    auto task = [&] {
        if (inside.fetch_add(1) != 0) ++overlaps;
        ++unguarded;
        ++ran;
        inside.fetch_sub(1);
    };
    constexpr int kEach = 2000;
    auto dispatcher = [&] {
        for (int i = 0; i < kEach; ++i) queue->dispatch(task);
    };
    std::thread first(dispatcher);
    std::thread second(dispatcher);
    for (int i = 0; i < kEach; ++i) queue->async(task);
    first.join();
    second.join();
    auto done = std::make_shared<std::promise<void>>();
    queue->async([done] { done->set_value(); });
    ASSERT_EQ(done->get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(ran, 3 * kEach);
    EXPECT_EQ(unguarded, 3 * kEach);
    queue->close();  // before the run may end: what closing posts must run, or it holds the queue
    work.reset();
    runner.join();
}

}  // namespace
