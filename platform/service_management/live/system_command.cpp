#include "platform/service_management/live/system_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

int remainingMilliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::string commandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) line += (line.empty() ? "" : " ") + argument;
    return line;
}

}  // namespace

std::optional<std::string> SystemCommand::run(const std::vector<std::string>& arguments,
                                              std::chrono::milliseconds timeout) {
    if (arguments.empty() || arguments.front().empty() || arguments.front().front() != '/')
        return "\"" + commandLine(arguments) + "\" does not name a program by its absolute path";
    const auto command = commandLine(arguments);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return "No pipe for " + command + ": " + std::strerror(errno);
    live::FileDescriptor said(ends[0]);
    live::FileDescriptor saying(ends[1]);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, saying.get(), 2);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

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
    saying.reset();
    if (spawned != 0) return command + " cannot be run: " + std::strerror(spawned);

    // Its standard error closes when it ends (or hands it on to a child, which a
    // program asked to answer here does not).
    const auto deadline = Clock::now() + timeout;
    std::string text;
    bool closed = false;
    char buffer[512];
    while (!closed) {
        pollfd p{said.get(), POLLIN, 0};
        const int ready = live::retryOnInterrupt([&] { return ::poll(&p, 1, remainingMilliseconds(deadline)); });
        if (ready <= 0) break;
        const auto n = live::readSome(said.get(), buffer, sizeof(buffer));
        if (n <= 0) {
            closed = true;
        } else if (text.size() < kKeptErrorText) {
            text.append(buffer, std::min(static_cast<std::size_t>(n), kKeptErrorText - text.size()));
        }
    }
    if (!closed) ::kill(pid, SIGKILL);
    int status = 0;
    const pid_t waited = live::retryOnInterrupt([&] { return ::waitpid(pid, &status, 0); });
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const auto toldText = text.empty() ? std::string() : ": " + text;
    if (!closed) return command + " did not finish in time" + toldText;
    if (waited != pid) return command + " ended, but its status was lost";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    if (WIFEXITED(status)) return command + " failed with status " + std::to_string(WEXITSTATUS(status)) + toldText;
    return command + " was ended by signal " + std::to_string(WTERMSIG(status)) + toldText;
}

}  // namespace platform::service_management
