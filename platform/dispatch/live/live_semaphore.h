#pragma once
// A counting semaphore whose wait ends at a deadline on the steady clock.
#include <condition_variable>
#include <mutex>

#include "platform/dispatch/dispatch.h"

namespace platform::dispatch {

class LiveSemaphore : public Semaphore {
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
