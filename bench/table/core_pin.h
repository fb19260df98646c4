#pragma once
// Pins the calling thread, and so every thread it starts from then on, to the
// first core it may run on. When the pin ends, every thread of the process gets
// the calling thread's former cores back: one started meanwhile may live on (a
// shared dispatch's), and must not pin the rows measured after.
//
// On a virtual machine a wake-up across cores costs the hypervisor's own time,
// and whether two threads share a core is the scheduler's choice: on two cores a
// ping-pong's median moves between runs by a factor of three. On one core every
// case pays the same switches, and what is left is the case's own work.
#include <sched.h>

namespace bench {

// How many cores the calling thread may run on; 0 when that cannot be told.
int coresOfThisThread();

class CorePin {
public:
    CorePin();
    ~CorePin();
    CorePin(const CorePin&) = delete;
    CorePin& operator=(const CorePin&) = delete;

    // Whether the thread runs on one core now.
    bool pinned() const { return pinned_; }

private:
    cpu_set_t former_{};
    bool pinned_ = false;
};

}  // namespace bench
