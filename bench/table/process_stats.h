#pragma once
// What /proc tells about a running process: every wake-up of any of its threads
// (each one a context switch, voluntary or not), and its resident memory.
#include <sys/types.h>

#include <cstdint>
#include <map>

namespace bench {

struct ProcessStats {
    // Each thread's count, by thread id; none when the process is gone.
    using ThreadCounts = std::map<pid_t, std::uint64_t>;
    static ThreadCounts contextSwitches(pid_t pid);
    // The switches between two readings: those of the threads alive at the second,
    // and one for each thread that ended in between (its count went with it).
    static std::uint64_t switchesBetween(const ThreadCounts& before, const ThreadCounts& after);
    // VmRSS in bytes; 0 when it is gone.
    static std::uint64_t residentBytes(pid_t pid);
};

}  // namespace bench
