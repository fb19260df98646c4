#include "bench/table/process_stats.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace bench {
namespace {

// The number after `field` in a /proc status file, 0 without it.
std::uint64_t statusField(const std::filesystem::path& status, const std::string& field) {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()));
    return 0;
}

}  // namespace

std::uint64_t ProcessStats::contextSwitches(pid_t pid) {
    std::uint64_t total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        total += statusField(task.path() / "status", "voluntary_ctxt_switches:");
        total += statusField(task.path() / "status", "nonvoluntary_ctxt_switches:");
    }
    return total;
}

std::uint64_t ProcessStats::residentBytes(pid_t pid) {
    return statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS:") * 1024;
}

}  // namespace bench
