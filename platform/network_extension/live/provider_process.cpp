/*
 * Starts a provider program and keeps hold of it until it is reaped. The spawn step makes a socket
 * pair, builds the environment and the spawn settings, starts the child, then opens a pidfd for
 * it; a failure at any of these checked steps becomes one error that carries the system's reason.
 * Once started, the caller owns both the process object and this side's socket. The later calls to
 * signal, reap and kill share the plain `reaped_` flag without a lock, so they must not overlap.
 */
#include "platform/network_extension/live/provider_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/live/io/posix_io.h"
#include "platform/live/system_root.h"
#include "platform/network_extension/live/provider_protocol.h"
#include "platform/network_extension/live/vpn_error.h"

extern char** environ;

namespace platform::network_extension {
namespace {

foundation::Error cannotStart(const std::string& executable, int error) {
    return vpnError(VPNErrorCode::ConnectionFailed,
                    "The provider " + executable + " cannot be started: " + std::strerror(error));
}

// The "=" must follow the name directly: "VANDREL_PROVIDER_FD=3" matches, while
// "VANDREL_PROVIDER_FD_X=3" does not. The strict size test also keeps the index of that character
// in range.
bool hasName(const char* entry, std::string_view name) {
    const std::string_view text(entry);
    return text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '=';
}

std::vector<std::string> providerEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        // Inherited entries of these two names are dropped, so the child finds one value for each,
        // the one added below. With both present, a lookup could return the inherited one.
        if (hasName(*entry, provider_protocol::kProviderFdVariable) || hasName(*entry, live::kSystemRootVariable))
            continue;
        entries.emplace_back(*entry);
    }
    entries.push_back(std::string(provider_protocol::kProviderFdVariable) + "=" +
                      std::to_string(provider_protocol::kProviderFd));
    entries.push_back(std::string(live::kSystemRootVariable) + "=" + live::systemRoot());
    return entries;
}

// Owns the spawn attributes and file actions for one start.
class SpawnSetup {
public:
    // The child carries out the file actions in the order they are added here.
    explicit SpawnSetup(int childLink) {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
        ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_adddup2(&actions_, STDERR_FILENO, STDOUT_FILENO);
        // dup2 to another number clears close-on-exec on the copy; the caller sees
        // to it that the child's end is not already at that number.
        ::posix_spawn_file_actions_adddup2(&actions_, childLink, provider_protocol::kProviderFd);

        // The signal mask survives exec, so without an empty one a signal blocked in the calling
        // thread would stay blocked in the provider.
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigmask(&attributes_, &none);
        // Exec resets caught signals but leaves ignored ones ignored, so these are set back to
        // their defaults explicitly; an ignored SIGTERM would otherwise stay ignored in the child.
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
        ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
        ::posix_spawnattr_setpgroup(&attributes_, 0);
        ::posix_spawnattr_setflags(&attributes_,
                                   POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    // A copy would destroy the same spawn objects twice.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

std::optional<ProviderProcess::Started> ProviderProcess::spawn(const std::string& executable,
                                                               std::optional<foundation::Error>& error) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error = cannotStart(executable, errno);
        return std::nullopt;
    }
    live::FileDescriptor ours(pair[0]);
    live::FileDescriptor childs(pair[1]);
    // For a pair {5, 3} the child's end is duplicated to the lowest free number from 4 up. For {3,
    // 4} nothing moves: the dup2 in the child replaces only the child's copy of our end.
    if (childs.get() == provider_protocol::kProviderFd) {
        childs.reset(::fcntl(pair[1], F_DUPFD_CLOEXEC, provider_protocol::kProviderFd + 1));
        if (!childs) {
            error = cannotStart(executable, errno);
            return std::nullopt;
        }
    }

    auto environment = providerEnvironment();
    // These pointers lead into the strings of `environment`, which must stay unchanged until the
    // spawn returns.
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = executable;
    char* argv[] = {path.data(), nullptr};

    const SpawnSetup setup(childs.get());
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attributes(), argv, envp.data());
    // posix_spawn returns its error number, so `spawned` is reported here and not errno.
    if (spawned != 0) {
        error = cannotStart(executable, spawned);
        return std::nullopt;
    }
    // Close-on-exec by itself.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        // The child already runs but cannot be held, so it is ended and the start fails. errno is
        // kept first because kill and waitpid may overwrite it.
        const int failure = errno;
        ::kill(pid, SIGKILL);  // not reaped yet, so the pid is still the child's
        ::waitpid(pid, nullptr, 0);
        error = cannotStart(executable, failure);
        return std::nullopt;
    }
    // Ours goes to the caller; the child's end closes here.
    return Started{std::unique_ptr<ProviderProcess>(new ProviderProcess(pid, live::FileDescriptor(pidfd))),
                   std::move(ours)};
}

void ProviderProcess::signal(int signal) {
    if (reaped_) return;
    ::syscall(SYS_pidfd_send_signal, pidfd_.get(), signal, nullptr, 0);
}

bool ProviderProcess::reap() {
    if (reaped_) return true;
    // WNOHANG makes waitpid return 0 while the child still runs, which leaves `reaped_` false, so
    // the caller can try again later.
    const pid_t result = live::retryOnInterrupt([&] { return ::waitpid(pid_, nullptr, WNOHANG); });
    // ECHILD: someone else reaped it; it has ended all the same.
    reaped_ = result == pid_ || (result < 0 && errno == ECHILD);
    return reaped_;
}

// Blocks until the child is gone. After an earlier reap it returns at once, because the pid may by
// then belong to another process.
void ProviderProcess::killAndReap() {
    if (reaped_) return;
    signal(SIGKILL);
    live::retryOnInterrupt([&] { return ::waitpid(pid_, nullptr, 0); });
    reaped_ = true;
}

}  // namespace platform::network_extension
