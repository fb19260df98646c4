#include "platform/dispatch/live/live_semaphore.h"

namespace platform::dispatch {

void LiveSemaphore::signal() {
    // Notified under the lock: a waiter woken by it may destroy the semaphore as
    // soon as it returns, so the signaller must be done with it by then.
    std::lock_guard lock(mutex_);
    ++value_;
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
