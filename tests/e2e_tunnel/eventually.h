#pragma once
// Polling with a deadline, for what a test can only observe from outside (a file,
// another process's answers).
#include <chrono>
#include <thread>

#include "tests/e2e_tunnel/host_process.h"

namespace e2e_tunnel {

// True as soon as `condition` holds; false when it still does not at the deadline.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = kDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace e2e_tunnel
