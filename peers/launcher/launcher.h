#pragma once
// Starts a service's helper on demand, as the system's service manager does.
//
// The launcher holds the service's listening socket. While no helper runs, a
// client connecting starts the installed helper (fork and exec, no shell) with the
// socket as descriptor 3 (VANDREL_LISTEN_FD=3), and the helper accepts. When the
// helper exits or crashes, the next client starts it again; one that ran for less
// than a second is not started again before that second is over. A helper that
// cannot be started (missing, or writable by others) has the waiting clients
// turned away, so they see the service as unreachable.
//
// SIGTERM or SIGINT ends the helper (SIGTERM, then SIGKILL after five seconds)
// and then the launcher.
#include <sys/types.h>

#include <chrono>
#include <string>

namespace launcher {

class Launcher {
public:
    struct Settings {
        std::string label;
        std::string helperPath;
        std::string helperPidPath;
    };

    Launcher(Settings settings, int listeningSocket);
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // Serves until asked to end; the process's exit status.
    int run();

    // One line to standard error, which the daemon points at its log.
    static void log(const std::string& line);

private:
    using Clock = std::chrono::steady_clock;

    bool helperIsStartable() const;
    bool startHelper();
    void turnAwayWaitingClients();
    void reap();
    void endHelper();
    // Waits up to `timeoutMilliseconds` for a signal and handles it.
    void handleSignal(int timeoutMilliseconds);

    const Settings settings_;
    const int listening_;
    int signals_ = -1;
    bool ending_ = false;
    pid_t helper_ = 0;
    Clock::time_point started_{};
    Clock::time_point nextStart_{};
};

}  // namespace launcher
