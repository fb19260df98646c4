/*
 * Finds, stops and starts the launcher daemon, using the lock on its pid file as proof that it is
 * alive. The pid in the file is believed only while another process holds that lock, so a file
 * left by a crash is ignored. Stopping goes through a process handle rather than the bare pid, and
 * starting relies on the launcher's exit status, or on the lock when there is none. Both are
 * bounded by the caller's timeout.
 */
#include "platform/service_management/live/launcher_control.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/posix_io.h"
#include "platform/live/system_root.h"
#include "platform/service_management/live/system_command.h"

namespace platform::service_management {
namespace {

using live::FileDescriptor;
using Clock = std::chrono::steady_clock;

// A handle on a process that stays its own even if its pid is reused later.
int openProcess(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int signalProcess(int process, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0));
}

int remainingMilliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The pid in the pid file while its lock is held; nothing when the file is absent
// or stale.
std::optional<pid_t> lockHolder() {
    const FileDescriptor fd(::open(LauncherControl::pidFilePath().c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::optional<pid_t> pid;
    // A shared lock is only a probe: it is refused with EWOULDBLOCK while someone holds the
    // exclusive one. If it is granted, nobody does, the pid is stale, and closing the descriptor
    // on return gives the lock up again.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        char text[32] = {};
        const auto length = ::pread(fd.get(), text, sizeof(text) - 1, 0);
        pid_t value = 0;
        std::string_view digits(text, length > 0 ? static_cast<std::size_t>(length) : 0);
        while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.remove_suffix(1);
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The whole text must be one positive number: "4121\n" gives 4121 after trimming, while
        // "4121x", "0" and an empty file give nothing.
        if (error == std::errc() && end == digits.data() + digits.size() && value > 0) pid = value;
    }
    return pid;
}

}  // namespace

std::string LauncherControl::pidFilePath() { return live::systemPath("/var/run/vandrel-launcher.pid"); }

std::string LauncherControl::helperPidFilePath(const std::string& label) {
    return live::systemPath("/var/run/" + label + ".pid");
}

std::string LauncherControl::logFilePath() { return live::systemPath("/var/log/vandrel/launcher.log"); }

std::optional<pid_t> LauncherControl::runningPid() { return lockHolder(); }

std::optional<std::string> LauncherControl::stop(std::chrono::milliseconds timeout) {
    const auto pid = lockHolder();
    if (!pid) return std::nullopt;
    // Opened between two reads of the pid file. The pid could have been reused before the handle
    // existed, so it is trusted only if the second read still names the same holder.
    const FileDescriptor process(openProcess(*pid));
    if (!process) return std::nullopt;  // gone already
    // The pid still names the lock holder, so the handle is the launcher's.
    if (lockHolder() != pid) return std::nullopt;
    std::optional<std::string> failure;
    // ESRCH means the process ended before the signal came, which is what was wanted, so the wait
    // below then returns at once.
    if (signalProcess(process.get(), SIGTERM) != 0 && errno != ESRCH) {
        failure = "The running launcher (pid " + std::to_string(*pid) + ") cannot be stopped: " + std::strerror(errno);
    } else {
        const auto deadline = Clock::now() + timeout;
        // A process handle becomes readable when its process exits, which lets poll wait for a
        // process that need not be a child of this one.
        pollfd p{process.get(), POLLIN, 0};
        // The remaining time is worked out again on each retry, so interruptions do not stretch
        // the timeout.
        const int ready = live::retryOnInterrupt([&] { return ::poll(&p, 1, remainingMilliseconds(deadline)); });
        // Zero means the time ran out and a negative result means poll failed; neither shows that
        // the launcher has gone.
        if (ready <= 0) failure = "The running launcher (pid " + std::to_string(*pid) + ") did not stop.";
    }
    return failure;
}

std::optional<std::string> LauncherControl::start(const std::string& launcherPath, const std::string& label,
                                                  std::chrono::milliseconds timeout) {
    if (::access(launcherPath.c_str(), X_OK) != 0)
        return "The launcher " + launcherPath + " cannot be run: " + std::strerror(errno);
    // The launcher reads the system root alone; it closes its standard error once
    // it serves, or when it gives up.
    const auto outcome = SystemCommand::execute({launcherPath, label}, timeout);
    if (outcome.notStarted) return "The launcher " + launcherPath + " cannot be run: " + *outcome.notStarted;
    // Without its status (children reaped elsewhere), the running daemon tells.
    const bool serving = outcome.waitStatus ? WIFEXITED(*outcome.waitStatus) && WEXITSTATUS(*outcome.waitStatus) == 0
                                            : lockHolder().has_value();
    // Both are needed: a zero exit status does not count if standard error was still open when the
    // time ran out.
    if (outcome.closedInTime && serving) return std::nullopt;
    std::string failure = outcome.closedInTime ? "The launcher did not start" : "The launcher did not start in time";
    // Whatever the launcher wrote to its standard error is added, as it usually holds the actual
    // cause.
    if (!outcome.errorText.empty()) failure += ": " + outcome.errorText;
    return failure;
}

}  // namespace platform::service_management
