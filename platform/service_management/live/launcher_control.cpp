#include "platform/service_management/live/launcher_control.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/live/child_environment.h"
#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/posix_io.h"
#include "platform/live/system_root.h"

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
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        char text[32] = {};
        const auto length = ::pread(fd.get(), text, sizeof(text) - 1, 0);
        pid_t value = 0;
        std::string_view digits(text, length > 0 ? static_cast<std::size_t>(length) : 0);
        while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.remove_suffix(1);
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error == std::errc() && end == digits.data() + digits.size() && value > 0) pid = value;
    }
    return pid;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// What the launcher wrote to its standard error until it closed it (it does when
// it serves, or when it gives up), read until `deadline`.
std::string readUntilClosed(int fd, Clock::time_point deadline, bool& closed) {
    std::string text;
    closed = false;
    char buffer[512];
    while (!closed) {
        pollfd p{fd, POLLIN, 0};
        // Retried with the time that is left.
        const int ready = live::retryOnInterrupt([&] { return ::poll(&p, 1, remainingMilliseconds(deadline)); });
        if (ready <= 0) break;
        const auto n = live::readSome(fd, buffer, sizeof(buffer));
        if (n <= 0) {
            closed = true;
        } else if (text.size() < 4096) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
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
    const FileDescriptor process(openProcess(*pid));
    if (!process) return std::nullopt;  // gone already
    // The pid still names the lock holder, so the handle is the launcher's.
    if (lockHolder() != pid) return std::nullopt;
    std::optional<std::string> failure;
    if (signalProcess(process.get(), SIGTERM) != 0 && errno != ESRCH) {
        failure = "The running launcher (pid " + std::to_string(*pid) + ") cannot be stopped: " + std::strerror(errno);
    } else {
        const auto deadline = Clock::now() + timeout;
        pollfd p{process.get(), POLLIN, 0};
        const int ready = live::retryOnInterrupt([&] { return ::poll(&p, 1, remainingMilliseconds(deadline)); });
        if (ready <= 0) failure = "The running launcher (pid " + std::to_string(*pid) + ") did not stop.";
    }
    return failure;
}

std::optional<std::string> LauncherControl::start(const std::string& launcherPath, const std::string& label,
                                                  std::chrono::milliseconds timeout) {
    if (::access(launcherPath.c_str(), X_OK) != 0)
        return "The launcher " + launcherPath + " cannot be run: " + std::strerror(errno);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::string("No pipe for the launcher: ") + std::strerror(errno);
    FileDescriptor said(ends[0]);  // what the launcher writes to its standard error
    FileDescriptor saying(ends[1]);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, saying.get(), 2);
    // Nothing of this process (its sockets above all) lives on in the daemon.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGPIPE}) sigaddset(&defaults, signal);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> arguments{launcherPath, label};
    // The launcher reads the system root alone.
    live::ChildEnvironment environment;
    auto argv = pointers(arguments);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, launcherPath.c_str(), &actions, &attributes, argv.data(), environment.entries());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    saying.reset();
    if (spawned != 0) {
        return "The launcher " + launcherPath + " cannot be run: " + std::strerror(spawned);
    }

    bool closed = false;
    const auto text = readUntilClosed(said.get(), Clock::now() + timeout, closed);
    said.reset();
    if (!closed) ::kill(pid, SIGKILL);
    int status = 0;
    const pid_t waited = live::retryOnInterrupt([&] { return ::waitpid(pid, &status, 0); });
    // Without its status (children reaped elsewhere), the running daemon tells.
    const bool serving = waited == pid ? WIFEXITED(status) && WEXITSTATUS(status) == 0 : lockHolder().has_value();
    if (closed && serving) return std::nullopt;
    std::string failure = closed ? "The launcher did not start" : "The launcher did not start in time";
    if (!text.empty()) failure += ": " + text;
    return failure;
}

}  // namespace platform::service_management
