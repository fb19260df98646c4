/*
 * Reads and sets CPU affinity: the constructor saves the caller's mask and narrows it to one core,
 * and the destructor puts the saved mask back on the process's threads.
 */
#include "bench/table/core_pin.h"

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace bench {

int coresOfThisThread() {
    cpu_set_t cores;
    return ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
}

CorePin::CorePin() {
    if (::sched_getaffinity(0, sizeof former_, &former_) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        // With cores 2 and 3 allowed, 0 and 1 are skipped and the thread is pinned to 2.
        if (!CPU_ISSET(cpu, &former_)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
        return;
    }
}

CorePin::~CorePin() {
    if (!pinned_) return;
    ::sched_setaffinity(0, sizeof former_, &former_);
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const auto thread = static_cast<pid_t>(std::atol(task.path().filename().c_str()));
        if (thread > 0) ::sched_setaffinity(thread, sizeof former_, &former_);
    }
}

}  // namespace bench
