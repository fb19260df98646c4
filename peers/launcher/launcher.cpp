/*
 * Holds a listening socket and starts a helper process on it when a client connects, one helper at
 * a time. Signals are blocked and read from a descriptor, so a single poll loop in run handles
 * them and new connections without asynchronous handlers. `helper_` ties the methods together:
 * startHelper sets it to the child's pid, reap returns it to 0 after SIGCHLD, and the loop watches
 * the socket only while it is 0. SIGTERM or SIGINT sets `ending_`, after which the loop stops and
 * endHelper ends a helper still running.
 */
#include "peers/launcher/launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/live/child_environment.h"
#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/posix_io.h"
#include "platform/xpc/live/service_socket.h"

namespace launcher {
namespace {

// The socket's number inside the helper, which is also told to it through the environment.
constexpr int kHelperDescriptor = 3;
// Starts are at least this far apart when a helper ends early, so one that keeps crashing does not
// restart in a tight loop.
constexpr auto kShortestRun = std::chrono::seconds(1);
constexpr int kHelperEndMilliseconds = 5000;

int millisecondsUntil(std::chrono::steady_clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

Launcher::Launcher(Settings settings, int listeningSocket)
    : settings_(std::move(settings)), listening_(listeningSocket) {}

void Launcher::log(const std::string& line) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(stderr, "%s vandrel-launcher[%d]: %s\n", stamp, static_cast<int>(::getpid()), line.c_str());
    std::fflush(stderr);
}

int Launcher::run() {
    sigset_t handled;
    sigemptyset(&handled);
    // These must be blocked, or their default action would happen instead of their arriving
    // through the signalfd.
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&handled, signal);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    signals_ = ::signalfd(-1, &handled, SFD_CLOEXEC);
    if (signals_ < 0) {
        log(std::string("cannot watch signals: ") + std::strerror(errno));
        return 1;
    }
    log("serving " + settings_.label);
    while (!ending_) {
        // The signal descriptor comes first so that a count of 1 leaves the socket out. A running
        // helper accepts its own clients; watching the socket then would wake this loop for them
        // too.
        pollfd watched[2] = {{signals_, POLLIN, 0}, {listening_, POLLIN, 0}};
        nfds_t count = 1;
        int timeout = -1;
        if (helper_ == 0) {
            // While a restart is held back, poll sleeps for the remaining time and the next pass
            // looks again. Once the time has come, the socket is added and the wait is unlimited.
            timeout = millisecondsUntil(nextStart_);
            if (timeout == 0) {
                count = 2;
                timeout = -1;
            }
        }
        const int ready = ::poll(watched, count, timeout);
        if (ready < 0 && errno != EINTR) {
            log(std::string("poll: ") + std::strerror(errno));
            break;
        }
        if (ready <= 0) continue;
        // Signals go before connections, so a SIGTERM that arrives together with a client ends the
        // launcher without starting a helper.
        if (watched[0].revents & POLLIN) handleSignal(0);
        if (!ending_ && count == 2 && helper_ == 0 && (watched[1].revents & POLLIN)) {
            // After a failed start the waiting connections must be taken off the queue, or the
            // socket would stay readable and the loop would retry without pause.
            if (!startHelper()) turnAwayWaitingClients();
        }
    }
    endHelper();
    log("ended");
    return 0;
}

void Launcher::handleSignal(int timeoutMilliseconds) {
    pollfd watched{signals_, POLLIN, 0};
    // The signalfd is a blocking one, so the read below is made only when poll says there is
    // something. A timeout of 0 just checks; endHelper passes the time it has left.
    if (::poll(&watched, 1, timeoutMilliseconds) <= 0) return;
    signalfd_siginfo info{};
    if (::read(signals_, &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info))) return;
    switch (info.ssi_signo) {
        case SIGCHLD:
            reap();
            break;
        case SIGTERM:
        case SIGINT:
            ending_ = true;
            break;
        default:  // SIGHUP: nothing to reload
            break;
    }
}

// Checked at each start attempt, so a helper replaced between two runs is judged anew. Mode 0755
// passes; 0775 is refused for its group write bit.
bool Launcher::helperIsStartable() const {
    struct stat info {};
    if (::stat(settings_.helperPath.c_str(), &info) != 0) {
        log("no helper at " + settings_.helperPath);
        return false;
    }
    // Only its owner (this user or root) may have written what is started.
    if (!S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR) || (info.st_mode & (S_IWGRP | S_IWOTH)) ||
        (info.st_uid != ::geteuid() && info.st_uid != 0)) {
        log("refusing to start " + settings_.helperPath + ": not an executable file of this user or root, "
            "or writable by others");
        return false;
    }
    return true;
}

bool Launcher::startHelper() {
    if (!helperIsStartable()) return false;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        log(std::string("pipe: ") + std::strerror(errno));
        return false;
    }
    // The child's exec error, if it has one.
    const platform::live::FileDescriptor status(ends[0]);
    // Close-on-exec makes this pipe tell the outcome: a successful exec closes the write end and
    // the parent reads end of file, a failed one sends errno first.
    platform::live::FileDescriptor statusWriter(ends[1]);
    // The write end must survive the move of the socket to its descriptor.
    if (statusWriter.get() <= kHelperDescriptor)
        statusWriter.reset(::fcntl(statusWriter.get(), F_DUPFD_CLOEXEC, kHelperDescriptor + 1));
    // The helper reads the system root and its socket's descriptor, nothing else.
    platform::live::ChildEnvironment environment;
    environment.set(platform::xpc::kListenFdVariable, std::to_string(kHelperDescriptor));
    // Built before the fork, so the child need not allocate memory between fork and exec.
    char** envp = environment.entries();
    std::string path = settings_.helperPath;
    char* argv[] = {path.data(), nullptr};

    const pid_t pid = ::fork();
    if (pid == 0) {
        sigset_t none;
        // The blocked mask and the ignored SIGPIPE would outlast the exec, and the helper would
        // start with SIGTERM blocked.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // dup2 onto the same number does nothing and would leave a close-on-exec flag set, so the
        // flag is cleared directly. A real duplicate starts without it.
        if (listening_ == kHelperDescriptor) ::fcntl(listening_, F_SETFD, 0);
        else ::dup2(listening_, kHelperDescriptor);
        ::execve(path.c_str(), argv, envp);
        const int error = errno;
        [[maybe_unused]] auto written = ::write(statusWriter.get(), &error, sizeof(error));
        ::_exit(127);
    }
    // The parent's own write end must go before the read below, which would otherwise never see
    // end of file.
    statusWriter.reset();
    if (pid < 0) {
        log(std::string("fork: ") + std::strerror(errno));
        return false;
    }
    int error = 0;
    // Waits until the child has executed the helper or failed to. Only a whole int counts as an
    // error report.
    const ssize_t n = platform::live::readSome(status.get(), &error, sizeof(error));
    if (n == static_cast<ssize_t>(sizeof(error))) {
        ::waitpid(pid, nullptr, 0);
        log("cannot start " + settings_.helperPath + ": " + std::strerror(error));
        return false;
    }
    helper_ = pid;
    started_ = Clock::now();
    // Failing to write the pid file does not undo the start.
    if (FILE* file = std::fopen(settings_.helperPidPath.c_str(), "w")) {
        std::fprintf(file, "%d\n", static_cast<int>(pid));
        std::fclose(file);
    }
    log("started " + settings_.label + " (pid " + std::to_string(pid) + ")");
    return true;
}

void Launcher::turnAwayWaitingClients() {
    pollfd waiting{listening_, POLLIN, 0};
    // Polling before each accept keeps it from blocking on an empty queue; SOCK_NONBLOCK applies
    // to the accepted connection, not to the listening socket.
    while (::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN)) {
        const int client = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) break;
        ::close(client);
    }
}

void Launcher::reap() {
    int status = 0;
    pid_t pid;
    // Several children ending close together may raise just one SIGCHLD, so this collects until
    // none is left.
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        if (pid != helper_) continue;
        helper_ = 0;
        ::unlink(settings_.helperPidPath.c_str());
        if (WIFSIGNALED(status)) log(settings_.label + " ended by signal " + std::to_string(WTERMSIG(status)));
        else log(settings_.label + " exited with status " + std::to_string(WEXITSTATUS(status)));
        // A helper that ended after 0.2 s may start again 0.8 s later; one that ran for a second
        // or more is not held back.
        if (Clock::now() - started_ < kShortestRun) nextStart_ = started_ + kShortestRun;
    }
}

void Launcher::endHelper() {
    if (helper_ == 0) return;
    const pid_t helper = helper_;
    ::kill(helper, SIGTERM);
    // The deadline is fixed once, so other signals arriving meanwhile shorten the next wait
    // instead of restarting the five seconds. The loop ends early when handleSignal reaps the
    // helper and clears `helper_`.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kHelperEndMilliseconds);
    while (helper_ != 0 && Clock::now() < deadline) handleSignal(millisecondsUntil(deadline));
    if (helper_ == 0) return;
    log(settings_.label + " did not end; killing it");
    ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
    // The helper was waited for directly, without reap, so its state and pid file are cleared
    // here.
    helper_ = 0;
    ::unlink(settings_.helperPidPath.c_str());
}

}  // namespace launcher
