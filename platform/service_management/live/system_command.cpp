/*
 * Starts a program with posix_spawn, collects its standard error through a pipe and waits for it
 * under one deadline. execute goes through three stages: read until the pipe closes, wait for the
 * process to end, then reap it, killing it first if either earlier stage ran out of time. run
 * wraps execute and turns each way of failing into a sentence. No state is kept between calls, but
 * the calling thread is blocked throughout.
 */
#include "platform/service_management/live/system_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/live/child_environment.h"
#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/posix_io.h"

namespace platform::service_management {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kKeptErrorText = 4096;

// Never negative, because poll takes a negative timeout as waiting without end. Once the deadline
// has passed, 0 makes poll look once and return.
int remainingMilliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Whether process `pid`, a child, has ended by `deadline` (it is not reaped here).
bool endsBy(pid_t pid, Clock::time_point deadline) {
    // By number: the C library's header for it is not fit for C++.
    const live::FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!process.valid()) return true;  // no way to watch it: waited for as before
    // A process descriptor becomes readable when the process ends, so poll can wait for that with
    // a limit, which waitpid cannot do.
    pollfd p{process.get(), POLLIN, 0};
    return live::retryOnInterrupt([&] { return ::poll(&p, 1, remainingMilliseconds(deadline)); }) > 0;
}

// For messages only: the arguments are joined by blanks without quoting, so the result is not fit
// to be run.
std::string commandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) line += (line.empty() ? "" : " ") + argument;
    return line;
}

}  // namespace

SystemCommand::Outcome SystemCommand::execute(const std::vector<std::string>& arguments,
                                              std::chrono::milliseconds timeout) {
    Outcome outcome;
    // Tested in this order so that front() is not called on an empty list or an empty string.
    if (arguments.empty() || arguments.front().empty() || arguments.front().front() != '/') {
        outcome.notStarted = "it is not named by its absolute path";
        return outcome;
    }
    int ends[2];
    // Close-on-exec keeps the writing end out of programs other threads start meanwhile; a copy
    // held there would delay the end of file. The copy made as descriptor 2 below does not carry
    // the flag, so it survives into the program.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        outcome.notStarted = std::string("no pipe for it: ") + std::strerror(errno);
        return outcome;
    }
    live::FileDescriptor said(ends[0]);
    live::FileDescriptor saying(ends[1]);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, saying.get(), 2);
    // Nothing of this process (its sockets above all) lives on in the program.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // A started program inherits blocked and ignored signals. An empty mask and a full set of
    // defaults undo both, so that a SIGTERM, for example, works on it as usual.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // posix_spawn wants pointers to writable characters, hence the copy. It must be complete
    // before argv is filled and outlive the spawn, since argv points into its strings.
    std::vector<std::string> owned = arguments;
    std::vector<char*> argv;
    for (auto& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);
    live::ChildEnvironment environment;
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, owned.front().c_str(), &actions, &attributes, argv.data(), environment.entries());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    // This process must give up its own writing end, or the read below would never see the end of
    // file, even after the program has ended.
    saying.reset();
    if (spawned != 0) {
        // posix_spawn returns the error number itself, so errno is not consulted.
        outcome.notStarted = std::strerror(spawned);
        return outcome;
    }

    // A fixed point in time, shared by all reads and by endsBy: with 30 s allowed and 29 s spent
    // reading, 1 s remains for the program to end.
    const auto deadline = Clock::now() + timeout;
    char buffer[512];
    while (!outcome.closedInTime) {
        pollfd p{said.get(), POLLIN, 0};
        // Retried with the time that is left.
        const int ready = live::retryOnInterrupt([&] { return ::poll(&p, 1, remainingMilliseconds(deadline)); });
        // Zero means the time is up and a negative value that poll failed; either way closedInTime
        // stays false and the program is killed below.
        if (ready <= 0) break;
        const auto n = live::readSome(said.get(), buffer, sizeof(buffer));
        if (n <= 0) {
            outcome.closedInTime = true;
        } else if (outcome.errorText.size() < kKeptErrorText) {
            // Takes only what still fits: with 4000 bytes held and 512 read, 96 are added. Later
            // output is still read but dropped, so that a talkative program does not block on a
            // full pipe.
            outcome.errorText.append(buffer,
                                     std::min(static_cast<std::size_t>(n), kKeptErrorText - outcome.errorText.size()));
        }
    }
    said.reset();
    // Closing its standard error is not ending: what is left of the time bounds that too.
    if (outcome.closedInTime && !endsBy(pid, deadline)) outcome.closedInTime = false;
    // Must come before waitpid, which has no time limit and would otherwise wait for as long as
    // the program runs.
    if (!outcome.closedInTime) ::kill(pid, SIGKILL);
    int status = 0;
    // Reaping leaves no zombie behind. If the child was already reaped elsewhere, waitpid fails
    // and waitStatus stays empty, which run reports as a lost status.
    if (live::retryOnInterrupt([&] { return ::waitpid(pid, &status, 0); }) == pid) outcome.waitStatus = status;
    auto& text = outcome.errorText;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return outcome;
}

std::optional<std::string> SystemCommand::run(const std::vector<std::string>& arguments,
                                              std::chrono::milliseconds timeout) {
    const auto command = commandLine(arguments);
    const auto outcome = execute(arguments, timeout);
    if (outcome.notStarted) return command + " cannot be run: " + *outcome.notStarted;
    const auto toldText = outcome.errorText.empty() ? std::string() : ": " + outcome.errorText;
    // Asked before the status is looked at, because a program killed at the deadline would
    // otherwise be reported as ended by signal 9.
    if (!outcome.closedInTime) return command + " did not finish in time" + toldText;
    if (!outcome.waitStatus) return command + " ended, but its status was lost";
    const int status = *outcome.waitStatus;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    if (WIFEXITED(status)) return command + " failed with status " + std::to_string(WEXITSTATUS(status)) + toldText;
    return command + " was ended by signal " + std::to_string(WTERMSIG(status)) + toldText;
}

}  // namespace platform::service_management
