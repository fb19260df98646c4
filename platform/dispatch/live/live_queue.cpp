#include "platform/dispatch/live/live_queue.h"

#include <asio/post.hpp>

#include "platform/dispatch/guarded_task.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace platform::dispatch {

LiveQueue::LiveQueue(std::shared_ptr<asio::io_context> context, std::string label)
    : context_(std::move(context)),
      label_(std::move(label)),
      strand_(asio::make_strand(*context_)),
      timer_(strand_) {}

void LiveQueue::async(Task task) {
    if (tasks_.addReady(std::move(task))) post();
}

namespace {
// The queue whose task this thread is running, if any.
thread_local const LiveQueue* runningHere = nullptr;
}  // namespace

bool LiveQueue::startHere() { return runningHere != this && tasks_.startIdle(); }

LiveQueue::Running::Running(LiveQueue& queue) : queue_(queue), outer_(std::exchange(runningHere, &queue)) {}

LiveQueue::Running::~Running() {
    runningHere = outer_;
    for (auto putOff = queue_.tasks_.finishRunning(); putOff > 0; --putOff) queue_.post();
}

std::shared_ptr<DelayedTask> LiveQueue::asyncAfter(Duration delay, Task task) {
    auto handle = std::make_shared<GuardedTask>();
    if (delay <= Duration::zero()) {
        async(handle->guard(std::move(task)));
        return handle;
    }
    const auto added = tasks_.addDelayed(PendingTasks::dueAfter(delay), handle->guard(std::move(task)));
    if (!added) return handle;
    handle->setRemoval([weak = weak_from_this(), key = added->key] {
        auto self = weak.lock();
        if (self && self->tasks_.removeDelayed(key)) asio::post(self->strand_, [self] { self->rearm(); });
    });
    if (added->earliest) asio::post(strand_, [self = shared_from_this()] { self->rearm(); });
    return handle;
}

void LiveQueue::close() {
    tasks_.close();
    asio::post(strand_, [self = shared_from_this()] {
        self->armedFor_.reset();
        self->timer_.cancel();
    });
}

void LiveQueue::post() {
    asio::post(strand_, [self = shared_from_this()] { self->runOne(); });
}

void LiveQueue::runOne() {
    // Nothing when dropped by close(), or when a task dispatched elsewhere runs:
    // this turn comes back once it ends.
    if (auto task = tasks_.startNext()) {
        const Running running(*this);
        (*task)();
    }
}

void LiveQueue::rearm() {
    const auto earliest = tasks_.earliestDelayed();
    if (earliest == armedFor_) return;
    armedFor_ = earliest;
    if (!earliest) {
        // The task it waited for was taken back. A cancel alone would leave the
        // reactor's timer set for that task's time, and the loop would wake for
        // nothing then: a wait at the end of time sets it anew.
        timer_.expires_at(TimePoint::max());
        timer_.async_wait([](const std::error_code&) {});
        return;
    }
    timer_.expires_at(*earliest);  // cancels the wait for a later task, if any
    timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
        if (!error) self->fire();  // else cancelled: a newer wait took over, or closed
    });
}

void LiveQueue::fire() {
    armedFor_.reset();
    // A timer that wakes early moves nothing: a task never runs before its time.
    const std::size_t due = tasks_.promoteDue(std::chrono::steady_clock::now());
    for (std::size_t i = 0; i < due; ++i) post();
    rearm();
}

}  // namespace platform::dispatch
