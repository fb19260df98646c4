#pragma once
// The DelayedTask every queue hands out: a flag its task checks as it starts, and
// the queue's own way to drop the task's entry, so that nothing wakes for it.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/dispatch.h"

namespace platform::dispatch {

class GuardedTask : public DelayedTask, public std::enable_shared_from_this<GuardedTask> {
public:
    // `task`, to be queued in its place: it runs `task` unless cancelled first.
    Task guard(Task task);
    // What takes the queued task out of its queue; run once, by the first cancel.
    void setRemoval(std::function<void()> removal);
    void cancel() override;

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::function<void()> removal_;
};

}  // namespace platform::dispatch
