#pragma once
// A counting semaphore whose wait ends at a deadline on the steady clock.
//
// A waiter woken by `signal` may destroy the semaphore as soon as its wait returns.
// One that is shared (made by make_shared, as the dispatch makes them) is kept
// alive by the signal itself, which can then notify after letting go of the lock:
// the woken waiter takes the lock at once instead of blocking on it. One that is
// not shared is notified under the lock.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/dispatch/dispatch.h"

namespace platform::dispatch {

class LiveSemaphore : public Semaphore, public std::enable_shared_from_this<LiveSemaphore> {
public:
    explicit LiveSemaphore(long initialValue) : value_(initialValue) {}

    void signal() override;
    bool wait(TimePoint deadline) override;

private:
    std::mutex mutex_;
    std::condition_variable signalled_;
    long value_;
};

}  // namespace platform::dispatch
