#pragma once
// Starting and stopping the launcher, the small stand-in for the system's service
// manager (peers/launcher): it holds a blessed helper's listening socket and starts
// the helper when a client connects. It runs as a daemon, one per system root,
// and keeps its process id in a pid file that it holds locked while it runs.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace platform::service_management {

class LauncherControl {
public:
    static constexpr const char* kExecutableName = "vandrel-launcher";

    // <system root>/var/run/vandrel-launcher.pid
    static std::string pidFilePath();
    // <system root>/var/run/<label>.pid, while the launcher's helper runs.
    static std::string helperPidFilePath(const std::string& label);
    // <system root>/var/log/vandrel/launcher.log, the daemon's output and its helper's.
    static std::string logFilePath();

    // The running launcher: the process that holds the pid file's lock.
    static std::optional<pid_t> runningPid();
    // Ends the running launcher, which ends its helper first. Nothing when none
    // runs afterwards, else what failed.
    static std::optional<std::string> stop(std::chrono::milliseconds timeout);
    // Runs `launcherPath` for `label` and returns once the daemon serves the
    // helper's socket. Nothing, else what failed.
    static std::optional<std::string> start(const std::string& launcherPath, const std::string& label,
                                            std::chrono::milliseconds timeout);
};

}  // namespace platform::service_management
