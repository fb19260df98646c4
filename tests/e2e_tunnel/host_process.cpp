/*
 * Starts a program with its input and output on pipes and turns what it prints into a list of
 * lines that can be searched and waited on. The constructor spawns the process and then a reader
 * thread; `readLoop` cuts the bytes into lines, adds them to `lines_` under `mutex_` and signals
 * `changed_`, which wakes `awaitAnswer`. Requests are written straight from the calling thread.
 * The exit status is kept once collected, because a process can be reaped only once. The reader is
 * joined before `output_` is closed, so it never polls a closed descriptor.
 */
#include "tests/e2e_tunnel/host_process.h"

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
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "platform/live/io/posix_io.h"

extern char** environ;

namespace e2e_tunnel {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using platform::live::FileDescriptor;

constexpr const char* kSystemRootVariable = "VANDREL_SYSTEM_ROOT";

// Reads `errno`, so it has to follow the failed call directly.
std::runtime_error failure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// `A=b=c` gives `A`. Without a `=`, `find` returns `npos` and the whole entry is the name.
std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> hostEnvironment(const std::string& systemRoot, std::vector<std::string> given) {
    given.push_back(std::string(kSystemRootVariable) + "=" + systemRoot);
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        // Whole names are compared, so a given `HOME=/x` replaces `HOME=/root` but leaves
        // `HOME2=/y`. Dropping the inherited entry matters because with two of one name, which one
        // a program sees is not certain.
        const bool replaced = std::any_of(given.begin(), given.end(),
                                          [&](const std::string& mine) { return nameOf(mine) == nameOf(*entry); });
        if (!replaced) entries.emplace_back(*entry);
    }
    entries.insert(entries.end(), given.begin(), given.end());
    return entries;
}

}  // namespace

HostProcess::HostProcess(const std::string& executable, const std::string& systemRoot, const Options& options) {
    // A host that has ended must fail a write, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    // Close-on-exec keeps the test's ends out of the host; the copies made by `adddup2` lose the
    // flag and stay open. A host holding the write end of its own input would never see that input
    // end.
    if (::pipe2(in, O_CLOEXEC) != 0) throw failure("pipe");
    // The host's ends are local and close when the constructor returns. If this process kept the
    // write end of the output, the reader would never see end of file.
    const FileDescriptor hostInput(in[0]);
    input_.reset(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) throw failure("pipe");
    const FileDescriptor hostOutput(out[1]);
    output_.reset(out[0]);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, hostInput.get(), STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, hostOutput.get(), STDOUT_FILENO);
    if (!options.errorFile.empty())
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.errorFile.c_str(),
                                           O_WRONLY | O_CREAT | O_APPEND, 0600);
    auto environment = hostEnvironment(systemRoot, options.environment);
    // These pointers lead into the strings of `environment`, which must stay unchanged until the
    // spawn is done.
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = executable;
    std::string console = "--console";
    char* argv[] = {path.data(), console.data(), nullptr};
    // The host starts with SIGPIPE as a shell would leave it, not ignored as here.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // An ignored signal stays ignored across exec, so without this reset the host would inherit
    // the setting made above.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int spawned = ::posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv, envp.data());
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // `posix_spawn` returns its error instead of setting `errno`, where `failure` looks for
        // it.
        errno = spawned;
        throw failure("cannot start " + executable);
    }
    // This descriptor becomes readable when the process ends, which lets `awaitExit` sleep in
    // `poll` rather than check at intervals.
    pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    // Started last: an exception after this point would destroy a running `std::thread`, which
    // terminates the program.
    reader_ = std::thread([this] { readLoop(); });
}

HostProcess::~HostProcess() {
    closeInput();
    if (!awaitExit(kDeadline)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // The host's end alone may not end the reader, since a child that inherited its output can
    // hold the pipe open. The flag is noticed within about 100 ms.
    stopReading_ = true;
    if (reader_.joinable()) reader_.join();
}

int HostProcess::send(const std::string& method, const json& args) {
    const int id = ++nextId_;
    sendLine(json{{"id", id}, {"channel", kVpnChannel}, {"method", method}, {"args", args}}.dump());
    return id;
}

void HostProcess::sendLine(const std::string& line) {
    // A host that has gone fails the write; its answer will be missed.
    if (input_) platform::live::writeAll(input_.get(), line + "\n");
}

std::optional<json> HostProcess::awaitAnswer(const json& id, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Kept between wake-ups, so a call parses each line once. Starting at 0 finds an answer that
    // came before the call, and the earliest one if an id was used twice.
    std::size_t seen = 0;
    std::optional<json> answer;
    changed_.wait_for(lock, timeout, [&] {
        for (; seen < lines_.size(); ++seen) {
            const json line = json::parse(lines_[seen].text, nullptr, false);
            // `contains` comes first because `[]` on a const object is undefined for a key that is
            // absent. The number 1 and the string "1" do not match.
            if (line.is_object() && line.contains("id") && line["id"] == id) {
                answer = line;
                return true;
            }
        }
        return false;
    });
    return answer;
}

std::optional<json> HostProcess::call(const std::string& method, const json& args) {
    return awaitAnswer(send(method, args));
}

std::vector<std::string> HostProcess::output() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& line : lines_) texts.push_back(line.text);
    return texts;
}

std::vector<HostProcess::Line> HostProcess::timedOutput() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::optional<int> HostProcess::awaitExit(std::chrono::milliseconds timeout) {
    if (exitStatus_) return exitStatus_;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = platform::live::retryOnInterrupt([&] { return ::waitpid(pid_, &status, WNOHANG); });
        if (done == pid_) {
            // Death by signal is reported as a shell does: SIGKILL, signal 9, gives 137.
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitStatus_;
        }
        if (done < 0) return std::nullopt;
        const int left = millisecondsLeft(deadline);
        if (left == 0) return std::nullopt;
        // The result of `poll` is not needed: after an end, a timeout or an interruption the loop
        // asks `waitpid` again, so an exit right at the deadline still counts.
        pollfd ended{pidfd_.get(), POLLIN, 0};
        ::poll(&ended, 1, left);
    }
}

std::vector<pid_t> HostProcess::children() const {
    std::vector<pid_t> found;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
    // Linux lists children by the thread that started them, so every thread's file is read. With
    // `error` passed, a process that is gone gives an empty list instead of an exception.
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream list(task.path() / "children");
        pid_t child;
        while (list >> child) found.push_back(child);
    }
    return found;
}

void HostProcess::readLoop() {
    std::string pending;
    char buffer[4096];
    while (!stopReading_) {
        pollfd readable{output_.get(), POLLIN, 0};
        // Waits at most 100 ms at a time, so that `stopReading_` is seen even when the host is
        // silent.
        const int ready = platform::live::retryOnInterrupt([&] { return ::poll(&readable, 1, 100); });
        if (ready < 0) break;
        if (ready == 0) continue;
        const ssize_t n = platform::live::readSome(output_.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t newline;
        const auto readAt = Clock::now();
        // Taken only after the read, so callers are not held up while the host is quiet.
        std::lock_guard lock(mutex_);
        // From `a\nb\nc` the lines `a` and `b` are stored with the same time, and `c` waits in
        // `pending` for its line break. Text still unfinished when the loop ends is dropped.
        while ((newline = pending.find('\n')) != std::string::npos) {
            lines_.push_back({pending.substr(0, newline), readAt});
            pending.erase(0, newline + 1);
        }
        changed_.notify_all();
    }
}

void HostProcess::closeInput() { input_.reset(); }

// Lines already collected remain available to `output` and `awaitAnswer`.
void HostProcess::closeOutput() {
    stopReading_ = true;
    if (reader_.joinable()) reader_.join();
    output_.reset();
}

}  // namespace e2e_tunnel
