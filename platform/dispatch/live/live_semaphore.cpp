#include "platform/dispatch/live/live_semaphore.h"

namespace platform::dispatch {

void LiveSemaphore::signal() {
    // Taken before the count goes up, while no waiter can have returned.
    const auto hold = weak_from_this().lock();
    std::unique_lock lock(mutex_);
    ++value_;
    if (hold) lock.unlock();
    signalled_.notify_one();
}

bool LiveSemaphore::wait(TimePoint deadline) {
    std::unique_lock lock(mutex_);
    const auto available = [this] { return value_ > 0; };
    if (deadline == TimePoint::max()) {
        signalled_.wait(lock, available);
    } else if (!signalled_.wait_until(lock, deadline, available)) {
        return false;
    }
    --value_;
    return true;
}

}  // namespace platform::dispatch
