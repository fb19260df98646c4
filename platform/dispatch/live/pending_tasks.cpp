/*
 * Holds a serial queue's waiting work under one mutex and runs none of it: callers take a task out
 * and run it once the lock is released. Delayed tasks sit in a map sorted by due time, move to the
 * ready list when a caller passes a late enough time, and leave from its front. startNext and
 * startIdle set a single running mark, which finishRunning must clear before either can start
 * another task.
 */
#include "platform/dispatch/live/pending_tasks.h"

#include <chrono>
#include <utility>

namespace platform::dispatch {

// Compares before adding, since now + delay could overflow. With 10 s left on the clock, a delay
// of 9 s gives now + 9 s, and 10 s or more gives TimePoint::max().
TimePoint PendingTasks::dueAfter(Duration delay) {
    const TimePoint now = std::chrono::steady_clock::now();
    return delay < TimePoint::max() - now ? now + delay : TimePoint::max();
}

bool PendingTasks::addReady(Task task) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    ready_.push_back(std::move(task));
    return true;
}

std::optional<PendingTasks::Added> PendingTasks::addDelayed(TimePoint due, Task task) {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    auto it = delayed_.emplace(Key{due, sequence_++}, std::move(task)).first;
    return Added{it->first, it == delayed_.begin()};
}

bool PendingTasks::removeDelayed(const Key& key) {
    // Declared before the lock, so it is destroyed after the lock is released.
    Task removed;
    std::lock_guard lock(mutex_);
    auto it = delayed_.find(key);
    if (it == delayed_.end()) return false;
    const bool earliest = it == delayed_.begin();
    removed = std::move(it->second);
    delayed_.erase(it);
    return earliest;
}

std::size_t PendingTasks::promoteDue(TimePoint now) {
    std::lock_guard lock(mutex_);
    std::size_t moved = 0;
    // A task never becomes ready before its time.
    while (!delayed_.empty() && std::get<0>(delayed_.begin()->first) <= now) {
        ready_.push_back(std::move(delayed_.begin()->second));
        delayed_.erase(delayed_.begin());
        ++moved;
    }
    return moved;
}

std::optional<Task> PendingTasks::takeReady() {
    std::lock_guard lock(mutex_);
    if (ready_.empty()) return std::nullopt;
    Task task = std::move(ready_.front());
    ready_.pop_front();
    return task;
}

std::optional<Task> PendingTasks::startNext() {
    std::lock_guard lock(mutex_);
    if (ready_.empty()) return std::nullopt;
    if (running_) {
        // The task stays in ready_ and only the turn is counted. Two turns put off during one task
        // make finishRunning return 2, and the queue posts two new ones.
        ++putOff_;
        return std::nullopt;
    }
    running_ = true;
    Task task = std::move(ready_.front());
    ready_.pop_front();
    return task;
}

bool PendingTasks::startIdle() {
    std::lock_guard lock(mutex_);
    if (closed_ || running_ || !ready_.empty()) return false;
    running_ = true;
    return true;
}

std::size_t PendingTasks::finishRunning() {
    std::lock_guard lock(mutex_);
    running_ = false;
    return std::exchange(putOff_, 0);
}

bool PendingTasks::hasReady() const {
    std::lock_guard lock(mutex_);
    return !ready_.empty();
}

std::optional<TimePoint> PendingTasks::earliestDelayed() const {
    std::lock_guard lock(mutex_);
    if (delayed_.empty()) return std::nullopt;
    return std::get<0>(delayed_.begin()->first);
}

void PendingTasks::close() {
    std::deque<Task> ready;
    std::map<Key, Task> delayed;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready.swap(ready_);
        delayed.swap(delayed_);
    }
}

}  // namespace platform::dispatch
