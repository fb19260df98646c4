/*
 * Reads context switches and resident memory from /proc. Callers take two `contextSwitches`
 * snapshots and pass them to `switchesBetween`, which matches threads by id.
 */
#include "bench/table/process_stats.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench {
namespace {

// The number after `field` in a /proc status file, 0 without it.
std::uint64_t statusField(const std::filesystem::path& status, const std::string& field) {
    // A file that can't be opened yields no lines and so 0. Matching at the line's start keeps
    // "voluntary_ctxt_switches:" from hitting the "nonvoluntary" line.
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()));
    return 0;
}

}  // namespace

ProcessStats::ThreadCounts ProcessStats::contextSwitches(pid_t pid) {
    ThreadCounts counts;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const auto status = task.path() / "status";
        counts[static_cast<pid_t>(std::stol(task.path().filename().string()))] =
            statusField(status, "voluntary_ctxt_switches:") + statusField(status, "nonvoluntary_ctxt_switches:");
    }
    return counts;
}

std::uint64_t ProcessStats::switchesBetween(const ThreadCounts& before, const ThreadCounts& after) {
    std::uint64_t total = 0;
    for (const auto& [thread, count] : after) {
        const auto earlier = before.find(thread);
        // A thread going from 100 to 130 adds 30, and a new one at 5 adds 5. The `min` keeps a
        // lower later count from wrapping below zero.
        total += count - (earlier == before.end() ? 0 : std::min(earlier->second, count));
    }
    // A thread that ended in between woke at least to end.
    for (const auto& [thread, count] : before)
        if (!after.contains(thread)) ++total;
    return total;
}

std::uint64_t ProcessStats::residentBytes(pid_t pid) {
    // The kernel gives VmRSS in units of 1024 bytes.
    return statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS:") * 1024;
}

}  // namespace bench
