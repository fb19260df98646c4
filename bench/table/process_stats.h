#pragma once
// What /proc tells about a running process: every wake-up of any of its threads
// (each one a context switch, voluntary or not), and its resident memory.
#include <sys/types.h>

#include <cstdint>

namespace bench {

struct ProcessStats {
    // The sum over the process's threads; 0 when it is gone.
    static std::uint64_t contextSwitches(pid_t pid);
    // VmRSS in bytes; 0 when it is gone.
    static std::uint64_t residentBytes(pid_t pid);
};

}  // namespace bench
