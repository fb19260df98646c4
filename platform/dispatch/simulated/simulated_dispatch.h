#pragma once
// Dispatch on a virtual clock. Every queue is a runner under the one clock, and all
// tasks run on the thread that drives the clock (the test), in the order they are
// due; tasks due at the same instant run in posting order. Time moves only through
// the driving verbs, and through a semaphore wait on the main queue, which runs the
// other queues' tasks up to its deadline while main-queue work waits.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "platform/dispatch/dispatch.h"

namespace platform::dispatch {

class SimulatedDispatch : public Runtime, public std::enable_shared_from_this<SimulatedDispatch> {
public:
    SimulatedDispatch();

    std::shared_ptr<Queue> mainQueue() override;
    std::shared_ptr<Queue> makeSerialQueue(const std::string& label) override;
    std::shared_ptr<Semaphore> makeSemaphore(long initialValue) override;
    TimePoint now() const override;

    // Runs every task that is due now, including those they post for now.
    void runUntilIdle();
    // Runs every task due within `d`, in order, and leaves the clock `d` later.
    void fastForwardBy(Duration d);
    // Runs tasks, moving the clock to each one's due time, until none remain.
    void fastForwardUntilNoTasksRemain();
    std::size_t pendingTaskCount() const;
    // Time since the clock started.
    Duration elapsed() const;
    // Drops every pending task unrun (used when a simulated platform is torn down).
    void discardPendingTasks();

private:
    class SimQueue;
    class SimSemaphore;
    friend class SimQueue;
    friend class SimSemaphore;

    using Key = std::tuple<TimePoint, std::uint64_t>;
    struct Pending {
        const SimQueue* queue;
        Task task;
    };

    Key post(const SimQueue* queue, Duration delay, Task task);
    // Drops a task not yet run (a delayed task taken back).
    void remove(const Key& key);
    // Runs the earliest task due by `limit` that `eligible` accepts; false if none.
    template <typename Eligible>
    bool runNext(TimePoint limit, Eligible eligible);
    bool waitOnSemaphore(SimSemaphore& semaphore, TimePoint deadline);

    mutable std::mutex mutex_;
    TimePoint start_;
    TimePoint now_;
    std::uint64_t sequence_ = 0;
    std::map<Key, Pending> pending_;
    std::shared_ptr<SimQueue> main_;
    const SimQueue* running_ = nullptr;
};

}  // namespace platform::dispatch
