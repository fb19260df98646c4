/*
 * Runs the tasks of all its queues on whichever thread drives it, against a clock that moves only
 * when told to. Queues post into one map ordered by due time, then posting order, and runNext
 * takes tasks from it, setting the clock forward to each due time. The fast-forward calls repeat
 * runNext up to a limit. A semaphore wait does the same from inside a task, so other queues' work
 * can run and signal while the waiter is still on the stack.
 */
#include "platform/dispatch/simulated/simulated_dispatch.h"

#include <stdexcept>

#include "platform/dispatch/guarded_task.h"

namespace platform::dispatch {

class SimulatedDispatch::SimQueue : public Queue {
public:
    SimQueue(std::weak_ptr<SimulatedDispatch> owner, std::string label)
        : owner_(std::move(owner)), label_(std::move(label)) {}

    void async(Task task) override {
        // The queue's address only identifies it in the pending map. Once the dispatch is gone,
        // the task is dropped unrun.
        if (auto owner = owner_.lock()) owner->post(this, Duration::zero(), std::move(task));
    }
    std::shared_ptr<DelayedTask> asyncAfter(Duration delay, Task task) override {
        auto handle = std::make_shared<GuardedTask>();
        auto owner = owner_.lock();
        if (!owner) return handle;
        const auto key = owner->post(this, delay, handle->guard(std::move(task)));
        // Holds the dispatch weakly, so a handle that outlives it removes nothing and does not
        // keep it alive.
        handle->setRemoval([weak = owner_, key] {
            if (auto dispatch = weak.lock()) dispatch->remove(key);
        });
        return handle;
    }
    const std::string& label() const override { return label_; }

private:
    std::weak_ptr<SimulatedDispatch> owner_;
    std::string label_;
};

class SimulatedDispatch::SimSemaphore : public Semaphore {
public:
    SimSemaphore(std::weak_ptr<SimulatedDispatch> owner, long value) : owner_(std::move(owner)), value_(value) {}

    // Notifies nobody: waitOnSemaphore tries the count again after each task it runs.
    void signal() override {
        std::lock_guard lock(mutex_);
        ++value_;
    }
    bool wait(TimePoint deadline) override {
        auto owner = owner_.lock();
        // Without a dispatch there are no tasks to run while waiting, so this takes what is there
        // or fails at once.
        if (!owner) return tryTake();
        return owner->waitOnSemaphore(*this, deadline);
    }
    bool tryTake() {
        std::lock_guard lock(mutex_);
        if (value_ <= 0) return false;
        --value_;
        return true;
    }

private:
    std::weak_ptr<SimulatedDispatch> owner_;
    std::mutex mutex_;
    long value_;
};

SimulatedDispatch::SimulatedDispatch() : start_(TimePoint{} + std::chrono::hours(1)), now_(start_) {}

std::shared_ptr<Queue> SimulatedDispatch::mainQueue() {
    std::lock_guard lock(mutex_);
    // Made on first use, because weak_from_this() is still empty in the constructor.
    if (!main_) main_ = std::make_shared<SimQueue>(weak_from_this(), "main");
    return main_;
}

std::shared_ptr<Queue> SimulatedDispatch::makeSerialQueue(const std::string& label) {
    return std::make_shared<SimQueue>(weak_from_this(), label);
}

std::shared_ptr<Semaphore> SimulatedDispatch::makeSemaphore(long initialValue) {
    return std::make_shared<SimSemaphore>(weak_from_this(), initialValue);
}

TimePoint SimulatedDispatch::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

Duration SimulatedDispatch::elapsed() const { return now() - start_; }

std::size_t SimulatedDispatch::pendingTaskCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void SimulatedDispatch::discardPendingTasks() {
    // Destroyed after the inner block releases the mutex, since a capture's destructor that posts
    // would lock it again.
    std::map<Key, Pending> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(pending_);
    }
}

SimulatedDispatch::Key SimulatedDispatch::post(const SimQueue* queue, Duration delay, Task task) {
    std::lock_guard lock(mutex_);
    if (delay < Duration::zero()) delay = Duration::zero();
    // A delay beyond the clock's range means "never", not a time in the past.
    const TimePoint due = delay > TimePoint::max() - now_ ? TimePoint::max() : now_ + delay;
    // The sequence number keeps equal due times apart and in posting order: at 5 s, two posts with
    // a 2 s delay are both due at 7 s, and the first posted runs first.
    return pending_.emplace(Key{due, sequence_++}, Pending{queue, std::move(task)}).first->first;
}

void SimulatedDispatch::remove(const Key& key) {
    Pending removed;  // destroyed outside the lock: its captures may post again
    std::lock_guard lock(mutex_);
    auto it = pending_.find(key);
    if (it == pending_.end()) return;
    removed = std::move(it->second);
    pending_.erase(it);
}

// Runs the first task due by `limit` whose queue is eligible, and returns false when there is
// none. Tasks of other queues are passed over and keep their place.
template <typename Eligible>
bool SimulatedDispatch::runNext(TimePoint limit, Eligible eligible) {
    Pending next;
    const SimQueue* previous;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.begin();
        while (it != pending_.end() && std::get<0>(it->first) <= limit && !eligible(it->second.queue)) ++it;
        if (it == pending_.end() || std::get<0>(it->first) > limit) return false;
        // The clock never goes back: a task due at 3 s that was passed over while the clock
        // reached 5 s runs at 5 s.
        if (std::get<0>(it->first) > now_) now_ = std::get<0>(it->first);
        next = std::move(it->second);
        pending_.erase(it);
        previous = running_;
        running_ = next.queue;
    }
    // Runs without the lock, so the task may post, or wait on a semaphore and so enter runNext
    // again. That nesting is why the previous running queue is put back afterwards.
    next.task();
    std::lock_guard lock(mutex_);
    running_ = previous;
    return true;
}

// Also runs tasks posted along the way if they fall within the target. From 0 s by 10 s, a task at
// 4 s that posts one 5 s later has it run at 9 s; one posted 7 s later stays pending for 11 s.
void SimulatedDispatch::fastForwardBy(Duration d) {
    const TimePoint target = now() + d;
    while (runNext(target, [](const SimQueue*) { return true; })) {
    }
    std::lock_guard lock(mutex_);
    // A semaphore wait inside a task may already have taken the clock past the target.
    if (now_ < target) now_ = target;
}

// Runs what is due now, including zero-delay tasks posted meanwhile; later ones stay pending.
void SimulatedDispatch::runUntilIdle() { fastForwardBy(Duration::zero()); }

void SimulatedDispatch::fastForwardUntilNoTasksRemain() {
    constexpr int kLimit = 1'000'000;  // a task that keeps re-posting itself is a bug
    for (int i = 0; i < kLimit; ++i) {
        // The limit takes in tasks due at TimePoint::max() too, and running one leaves the clock
        // there.
        if (!runNext(TimePoint::max(), [](const SimQueue*) { return true; })) return;
    }
    throw std::logic_error("fastForwardUntilNoTasksRemain: tasks keep coming");
}

bool SimulatedDispatch::waitOnSemaphore(SimSemaphore& semaphore, TimePoint deadline) {
    const SimQueue* blocked;
    {
        std::lock_guard lock(mutex_);
        // A wait outside any task is a wait on the main thread.
        blocked = running_ ? running_ : main_.get();
    }
    // The waiting queue is serial and its task has not ended, so its own tasks are skipped. With
    // the clock at 5 s and a deadline of 8 s, a signal from another queue's task at 7 s ends the
    // wait at 7 s.
    for (;;) {
        if (semaphore.tryTake()) return true;
        if (!runNext(deadline, [&](const SimQueue* q) { return q != blocked; })) break;
    }
    if (semaphore.tryTake()) return true;
    std::lock_guard lock(mutex_);
    // A wait that fails uses up its whole time, so the caller sees the clock at the deadline or
    // later.
    if (now_ < deadline) now_ = deadline;
    return false;
}

}  // namespace platform::dispatch
