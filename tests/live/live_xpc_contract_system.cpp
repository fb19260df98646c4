/*
 * Runs the contract against a real child process for the service, with connections and listeners
 * made by the live xpc in this process. Starting collects any earlier child, spawns a new one and
 * polls its socket until a connect succeeds. A stored process id means a child not yet collected,
 * so the id cannot have passed to another process when it is signalled. Starting, collecting and
 * the tests' own conditions share one polling loop and its deadline.
 */
#include "tests/live/live_xpc_contract_system.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/live/system_root.h"
#include "platform/xpc/live/service_socket.h"

extern char** environ;

namespace live_test {

namespace xpc = platform::xpc;

namespace {
constexpr auto kPollInterval = std::chrono::milliseconds(5);
}  // namespace

LiveXpcContractSystem::LiveXpcContractSystem() = default;

LiveXpcContractSystem::~LiveXpcContractSystem() { killService(); }

bool LiveXpcContractSystem::startService() {
    // An earlier child that is still running holds this up for the whole deadline, ten seconds,
    // before it is killed.
    reap();
    // The service takes its name from argv[0]; it inherits the system root from here.
    std::string name = kServiceName;
    char* argv[] = {name.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, VANDREL_TEST_SERVICE_PATH, nullptr, nullptr, argv, environ) != 0) return false;
    // Stored before the wait, so that a child that never listens is still killed by the destructor
    // or collected by the next start.
    service_ = pid;
    return waitUntil([this] { return serviceListens(); });
}

void LiveXpcContractSystem::killService() {
    if (!service_) return;
    ::kill(*service_, SIGKILL);
    ::waitpid(*service_, nullptr, 0);
    service_.reset();
}

std::shared_ptr<xpc::Connection> LiveXpcContractSystem::makeConnection(const std::string& name,
                                                                       xpc::ConnectionOptions options) {
    return system_.xpc().makeConnection(name, options);
}

std::shared_ptr<xpc::Listener> LiveXpcContractSystem::makeListener(const std::string& name) {
    return system_.xpc().makeListener(name);
}

void LiveXpcContractSystem::setServicePrivileged(const std::string&, bool privileged) {
    // Listeners here run as this process's user: the privileged user is made that
    // user, or another one. It holds for connections made from now on, whatever the name.
    const auto me = ::getuid();
    // With user id 1000 this sets 1000 for privileged and 1001 for unprivileged.
    system_.setEnvironment(platform::live::kPrivilegedUidVariable, std::to_string(privileged ? me : me + 1));
}

xpc::PeerInfo LiveXpcContractSystem::clientPeer() const {
    return xpc::PeerInfo{static_cast<std::int32_t>(::getpid()), static_cast<std::uint32_t>(::getuid())};
}

bool LiveXpcContractSystem::waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
        // Tested before the deadline is looked at, so the condition is tried at least once, and
        // once more after the last sleep.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

void LiveXpcContractSystem::reap() {
    if (!service_) return;
    // With WNOHANG, waitpid gives 0 while the child runs and its id once it is collected.
    // Collecting frees the id, so it must be forgotten then and not signalled again.
    const bool ended = waitUntil([this] { return ::waitpid(*service_, nullptr, WNOHANG) == *service_; });
    if (ended) service_.reset();
    else killService();
}

bool LiveXpcContractSystem::serviceListens() {
    const auto path = xpc::ServiceSocket::pathFor(kServiceName);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path->c_str(), sizeof(address.sun_path) - 1);
    // A connect succeeds once the socket is listening, even before the service accepts it. A
    // missing file or a socket nobody listens on makes it fail, and the caller's loop tries again.
    const bool listens = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return listens;
}

}  // namespace live_test
