#pragma once
// The tasks of one serial queue that have not run yet: ready ones in the order
// they became due, delayed ones by due time, then posting order. Both live
// queues keep their tasks here and differ only in what runs them (an Asio strand,
// a GLib source). Any thread may call any member. Once closed, every task is
// dropped and what is added afterwards is refused.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "platform/dispatch/dispatch.h"

namespace platform::dispatch {

class PendingTasks {
public:
    using Key = std::tuple<TimePoint, std::uint64_t>;
    struct Added {
        Key key;
        bool earliest;  // now the earliest delayed task
    };

    // When a task posted now with `delay` is due; a delay past the clock's range
    // means never, and must not wrap into the past.
    static TimePoint dueAfter(Duration delay);

    // False when closed (the task is then destroyed outside the lock).
    bool addReady(Task task);
    // Nothing when closed (the task is then destroyed outside the lock).
    std::optional<Added> addDelayed(TimePoint due, Task task);
    // Drops the delayed task `key` if it is still waiting (destroyed outside the
    // lock); whether it was the earliest, so the wait for it should be re-armed.
    bool removeDelayed(const Key& key);
    // Moves the delayed tasks due by `now` to the ready ones; how many moved.
    std::size_t promoteDue(TimePoint now);
    // The oldest ready task, if any.
    std::optional<Task> takeReady();

    // For a queue that more than one thread may serve: at most one of its tasks
    // runs at a time, whoever runs it.
    // The oldest ready task, marked running. Nothing when none is ready, or when a
    // task runs elsewhere: that turn is counted and given back by `finishRunning`.
    std::optional<Task> startNext();
    // True, marked running, when nothing runs or waits: the caller's task runs now.
    bool startIdle();
    // The running task ended; how many turns were put off while it ran.
    std::size_t finishRunning();
    bool hasReady() const;
    std::optional<TimePoint> earliestDelayed() const;
    // Drops every task (outside the lock: their captures may post again).
    void close();

private:
    mutable std::mutex mutex_;
    bool closed_ = false;
    bool running_ = false;
    std::size_t putOff_ = 0;
    std::deque<Task> ready_;
    std::map<Key, Task> delayed_;
    std::uint64_t sequence_ = 0;
};

}  // namespace platform::dispatch
