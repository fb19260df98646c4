/*
 * Checks how simulated queues and semaphores behave on virtual time. Each test creates its
 * SimulatedPlatform before it calls the free functions in dispatch, then moves time through
 * sim.clock() or a semaphore wait. elapsed() and pendingTaskCount() show how far time went and
 * what is still queued.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/simulated/simulated_platform.h"

using namespace std::chrono_literals;
namespace dispatch = platform::dispatch;

TEST(SimulatedDispatch, RunsTasksInDueOrderThenPostingOrder) {
    platform::SimulatedPlatform sim;
    std::vector<std::string> order;
    auto main = dispatch::mainQueue();
    auto other = dispatch::makeSerialQueue("other");
    main->asyncAfter(2s, [&] { order.push_back("main+2s"); });
    other->async([&] { order.push_back("other+0"); });
    main->async([&] {
        order.push_back("main+0");
        main->async([&] { order.push_back("posted during main+0"); });
    });
    other->asyncAfter(1s, [&] { order.push_back("other+1s"); });

    sim.clock().runUntilIdle();
    // "main+2s" was posted first but is not due yet. The nested task, posted while the queue
    // drains, still runs in the same call.
    EXPECT_EQ(order, (std::vector<std::string>{"other+0", "main+0", "posted during main+0"}));
    EXPECT_EQ(sim.clock().pendingTaskCount(), 2u);

    // Time goes from 0 to 1.5 s, past the task due at 1 s and short of the one due at 2 s.
    sim.clock().fastForwardBy(1500ms);
    EXPECT_EQ(order.back(), "other+1s");
    EXPECT_EQ(sim.clock().elapsed(), 1500ms);

    sim.clock().fastForwardUntilNoTasksRemain();
    EXPECT_EQ(order.back(), "main+2s");
    EXPECT_EQ(sim.clock().elapsed(), 2s);
}

TEST(SimulatedDispatch, SemaphoreWaitRunsOtherQueuesButNotMain) {
    platform::SimulatedPlatform sim;
    auto semaphore = dispatch::makeSemaphore(0);
    bool mainRan = false;
    dispatch::mainQueue()->asyncAfter(1s, [&] { mainRan = true; });
    dispatch::makeSerialQueue("helper")->asyncAfter(3s, [semaphore] { semaphore->signal(); });

    // The wait itself moves time to 3 s, where the helper signals. The main task, due at 1 s, is
    // held back until the clock is run after the wait.
    EXPECT_TRUE(semaphore->wait(dispatch::now() + 5s));
    EXPECT_EQ(sim.clock().elapsed(), 3s);
    EXPECT_FALSE(mainRan);
    sim.clock().runUntilIdle();
    EXPECT_TRUE(mainRan);
}

TEST(SimulatedDispatch, SemaphoreWaitTimesOutAtItsDeadline) {
    platform::SimulatedPlatform sim;
    auto semaphore = dispatch::makeSemaphore(0);
    dispatch::makeSerialQueue("late")->asyncAfter(7s, [semaphore] { semaphore->signal(); });

    // The signal is due at 7 s, so the wait gives up at 5 s and leaves that task pending.
    EXPECT_FALSE(semaphore->wait(dispatch::now() + 5s));
    EXPECT_EQ(sim.clock().elapsed(), 5s);
    EXPECT_EQ(sim.clock().pendingTaskCount(), 1u);
}
