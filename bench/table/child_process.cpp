/*
 * Starts a program with `posix_spawn`, follows its end through a pidfd and reaps it with
 * `waitpid`. The constructor builds the pipe, environment and arguments; `wait` polls the pidfd
 * before reaping, and the destructor relies on it after closing the input. `end` handles processes
 * that aren't children, where polling takes the place of reaping.
 */
#include "bench/table/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <system_error>

extern char** environ;

namespace bench {
namespace {

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// A pidfd turns readable when its process ends, which gives the wait a time limit that `waitpid`
// lacks.
bool awaitEnd(int pidfd, std::chrono::milliseconds timeout) {
    pollfd ended{pidfd, POLLIN, 0};
    return ::poll(&ended, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, int descriptor3) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    const platform::live::FileDescriptor childInput(in[0]);
    input_.reset(in[1]);

    // A variable given replaces the inherited one of the same name.
    auto given = [&environment](std::string_view entry) {
        // The name keeps its '=', so a given "PATH=/x" replaces "PATH=..." but leaves
        // "PATHEXT=..." alone.
        const auto name = entry.substr(0, entry.find('=') + 1);
        for (const auto& added : environment)
            if (std::string_view(added).substr(0, name.size()) == name) return true;
        return false;
    };
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        if (!given(*entry)) entries.emplace_back(*entry);
    entries.insert(entries.end(), environment.begin(), environment.end());
    // Pointers are taken once `entries` is complete, since growing it could move the strings they
    // point into.
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, childInput.get(), STDIN_FILENO);
    // `dup2` leaves close-on-exec off on the copy, so 3 survives the exec while the close-on-exec
    // originals don't.
    if (descriptor3 >= 0) ::posix_spawn_file_actions_adddup2(&actions, descriptor3, 3);
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    // `posix_spawn` returns its error number instead of setting `errno`.
    if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "posix_spawn " + program);
    pidfd_.reset(pidfdOpen(pid_));
}

ChildProcess::~ChildProcess() {
    input_.reset();
    if (!wait(std::chrono::seconds(1))) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(10));
    }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    // A child can be reaped just once, so later calls get the stored status.
    if (status_) return status_;
    if (pidfd_.valid() && !awaitEnd(pidfd_.get(), timeout)) return std::nullopt;
    int status = 0;
    // This is the raw `waitpid` status: 0 for a clean exit, 256 for exit code 1, 9 for a death by
    // SIGKILL.
    if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
    return status_;
}

void ChildProcess::end(pid_t pid, int signal, std::chrono::milliseconds timeout) {
    // The handle stays bound to this process, so the later SIGKILL can't reach another one that
    // was given the same number.
    const platform::live::FileDescriptor handle(pidfdOpen(pid));
    if (!handle.valid()) return;  // gone already
    ::syscall(SYS_pidfd_send_signal, handle.get(), signal, nullptr, 0);
    if (!awaitEnd(handle.get(), timeout)) {
        ::syscall(SYS_pidfd_send_signal, handle.get(), SIGKILL, nullptr, 0);
        awaitEnd(handle.get(), std::chrono::seconds(5));
    }
}

}  // namespace bench
