#pragma once
// What /proc tells of another process: its open descriptors, its resident memory,
// and whether it holds a connected Unix socket. Nothing when it cannot be read.
#include <sys/types.h>

#include <optional>

namespace faults {

std::optional<int> openDescriptors(pid_t pid);
std::optional<long> residentKiB(pid_t pid);
// Unix sockets of `pid` that are connected (to a listener, accepted or not).
int connectedUnixSockets(pid_t pid);

}  // namespace faults
