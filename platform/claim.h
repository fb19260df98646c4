#pragma once
// The right to act first, taken at most once across threads: a completion and a
// time-out race for it, and only the one that takes it answers (and performs the
// effects tied to the answer).
#include <atomic>

namespace platform {

class Claim {
public:
    // True exactly once, for the first caller.
    [[nodiscard]] bool take() { return !taken_.exchange(true, std::memory_order_acq_rel); }
    bool taken() const { return taken_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> taken_{false};
};

}  // namespace platform
