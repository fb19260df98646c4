#pragma once
// Runs one of the system's programs (systemctl) for the service management, as a
// privileged process must: by absolute path with an argument vector (no shell),
// in a clean environment (see ChildEnvironment), with nothing of this process
// open in it, and bounded in time.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform::service_management {

class SystemCommand {
public:
    // `arguments[0]` is the program's absolute path. Nothing when it exited with
    // status 0 within `timeout`; else what failed, with what it wrote to its
    // standard error (the first 4 KiB). One that overstays is killed.
    static std::optional<std::string> run(const std::vector<std::string>& arguments,
                                          std::chrono::milliseconds timeout);
};

}  // namespace platform::service_management
