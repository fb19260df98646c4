/*
 * Reads a process's figures straight from Linux's /proc: entries counted in its fd folder, one
 * line parsed from its status, and socket inodes matched against the Unix socket table. Nothing is
 * cached, so each call is a snapshot that the process can outdate at once.
 */
#include "tests/faults/process_figures.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace faults {
namespace fs = std::filesystem;

std::optional<int> openDescriptors(pid_t pid) {
    std::error_code error;
    int count = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error))
        ++count;
    // The loop also ends on an error, so a listing cut short gives nothing rather than a partial
    // count.
    if (error) return std::nullopt;
    return count;
}

std::optional<long> residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return std::nullopt;
}

int connectedUnixSockets(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error)) {
        const auto target = fs::read_symlink(it->path(), error).string();
        // A link reads like socket:[12345]. Skipping 8 characters and keeping 9 fewer than the
        // whole length drops the closing bracket too and leaves 12345.
        if (!error && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    // Num RefCount Protocol Flags Type St Inode [Path]; St 03 is connected.
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);
    int connected = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode;
        if (fields >> num >> refs >> protocol >> flags >> type >> state >> inode && state == "03" && inodes.count(inode))
            ++connected;
    }
    return connected;
}

}  // namespace faults
