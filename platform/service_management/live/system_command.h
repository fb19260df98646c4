#pragma once
// Runs a program for the service management (the launcher, systemctl) as a
// privileged process must: by absolute path with an argument vector (no shell),
// in a clean environment (see ChildEnvironment), with nothing of this process open
// in it, signals at their defaults, and bounded in time. What it writes to its
// standard error is read until it closes it: by ending, or (a daemon such as the
// launcher) once it serves; then it must end within what is left of the time.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform::service_management {

class SystemCommand {
public:
    struct Outcome {
        // Why it could not be started at all; the rest is then empty.
        std::optional<std::string> notStarted;
        // It closed its standard error and ended within the time; one that did not
        // was killed.
        bool closedInTime = false;
        // Its wait status; nothing when it was reaped elsewhere.
        std::optional<int> waitStatus;
        // What it wrote to its standard error (about the first 4 KiB), trailing blanks cut.
        std::string errorText;
    };

    // `arguments[0]` is the program's absolute path.
    static Outcome execute(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout);

    // As `execute`, for a program that is done when it ends: nothing when it exited
    // with status 0 within `timeout`; else what failed, with its standard error.
    static std::optional<std::string> run(const std::vector<std::string>& arguments,
                                          std::chrono::milliseconds timeout);
};

}  // namespace platform::service_management
