#include "platform/dispatch/live/live_queue.h"

#include <asio/dispatch.hpp>
#include <asio/post.hpp>

#include <chrono>
#include <system_error>

namespace platform::dispatch {

LiveQueue::LiveQueue(std::shared_ptr<asio::io_context> context, std::string label)
    : context_(std::move(context)),
      label_(std::move(label)),
      strand_(asio::make_strand(*context_)),
      timer_(strand_) {}

void LiveQueue::async(Task task) {
    if (enqueue(std::move(task))) post();
}

void LiveQueue::dispatch(Task task) {
    if (!enqueue(std::move(task))) return;
    // From one of this queue's own tasks it would run nested inside that task.
    if (strand_.running_in_this_thread()) return post();
    // The token runs the oldest ready task: order is kept whichever way it runs.
    asio::dispatch(strand_, [self = shared_from_this()] { self->runOne(); });
}

bool LiveQueue::enqueue(Task task) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;  // `task` is destroyed after the lock is released
    ready_.push_back(std::move(task));
    return true;
}

void LiveQueue::asyncAfter(Duration delay, Task task) {
    if (delay <= Duration::zero()) return async(std::move(task));
    const TimePoint now = std::chrono::steady_clock::now();
    // A delay past the clock's range means never; it must not wrap into the past.
    const TimePoint due = delay < TimePoint::max() - now ? now + delay : TimePoint::max();
    bool earliest;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        auto it = delayed_.emplace(Key{due, sequence_++}, std::move(task)).first;
        earliest = it == delayed_.begin();
    }
    if (earliest) {
        asio::post(strand_, [self = shared_from_this()] { self->rearm(); });
    }
}

void LiveQueue::close() {
    std::deque<Task> ready;
    std::map<Key, Task> delayed;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready.swap(ready_);
        delayed.swap(delayed_);
    }
    asio::post(strand_, [self = shared_from_this()] {
        self->armedFor_.reset();
        self->timer_.cancel();
    });
    // The dropped tasks die here, outside the lock: their captures may post again.
}

void LiveQueue::post() {
    asio::post(strand_, [self = shared_from_this()] { self->runOne(); });
}

void LiveQueue::runOne() {
    Task task;
    {
        std::lock_guard lock(mutex_);
        if (ready_.empty()) return;  // dropped by close()
        task = std::move(ready_.front());
        ready_.pop_front();
    }
    task();
}

void LiveQueue::rearm() {
    TimePoint earliest;
    {
        std::lock_guard lock(mutex_);
        if (delayed_.empty()) return;
        earliest = std::get<0>(delayed_.begin()->first);
    }
    if (armedFor_ && *armedFor_ <= earliest) return;
    armedFor_ = earliest;
    timer_.expires_at(earliest);  // cancels the wait for a later task, if any
    timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
        if (!error) self->fire();  // else cancelled: a newer wait took over, or closed
    });
}

void LiveQueue::fire() {
    armedFor_.reset();
    const TimePoint now = std::chrono::steady_clock::now();
    std::size_t due = 0;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        // A timer that wakes early moves nothing: a task never runs before its time.
        while (!delayed_.empty() && std::get<0>(delayed_.begin()->first) <= now) {
            ready_.push_back(std::move(delayed_.begin()->second));
            delayed_.erase(delayed_.begin());
            ++due;
        }
    }
    for (std::size_t i = 0; i < due; ++i) post();
    rearm();
}

}  // namespace platform::dispatch
