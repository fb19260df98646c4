// A peer in the helper's place: the hostile helper program (a real process) serves
// the helper's socket of an installed helper, breaking its replies to
// "set_force_routing" in one way per row, or listening as another user.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/e2e_tunnel/eventually.h"
#include "tests/faults/fault_scenarios.h"
#include "tests/faults/helper_rig.h"
#include "tests/faults/scenario_steps.h"
#include "tests/faults/side_by_side.h"

extern char** environ;

namespace faults {
namespace {

using e2e_tunnel::eventually;
using e2e_tunnel::TemporaryRoot;
using namespace std::chrono_literals;

constexpr double kBound = 5.0 + 1.5;  // the host's time-out, and scheduling's share
constexpr int kPending = 50;
constexpr uid_t kNobody = 65534;

// The hostile helper, running until the object goes.
class HostilePeer {
public:
    // Returns only once the log holds "listening", which the peer writes after listen() succeeds,
    // so a host started next finds a socket that takes connections. The peer's standard error is
    // appended to that log, where its "call" lines can be read later.
    HostilePeer(const HelperRig& rig, const std::string& behaviour, std::optional<uid_t> uid = std::nullopt)
        : log_(rig.path("/var/log/hostile-helper.log")) {
        std::filesystem::create_directories(std::filesystem::path(rig.socketPath()).parent_path());
        std::filesystem::create_directories(std::filesystem::path(log_).parent_path());
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // posix_spawn wants mutable char pointers, so the arguments are named strings that outlive
        // the call.
        std::string program = VANDREL_HOSTILE_HELPER_PATH, socket = rig.socketPath(), mode = behaviour;
        std::string user = uid ? "--uid=" + std::to_string(*uid) : "";
        std::vector<char*> argv = {program.data(), socket.data(), mode.data()};
        if (uid) argv.push_back(user.data());
        argv.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns an error number and does not report through errno.
        if (spawned != 0) throw std::runtime_error("cannot start the hostile helper");
        if (!eventually([&] { return log().find("listening") != std::string::npos; }, 5s))
            throw std::runtime_error("the hostile helper does not listen: " + log());
    }
    // The peer accepts clients in an endless loop, so it has to be killed; waitpid then reaps it
    // and leaves no zombie.
    ~HostilePeer() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and reap the same pid a second time.
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    std::string log() const { return TemporaryRoot::readFile(log_).value_or(""); }

private:
    std::string log_;
    pid_t pid_ = -1;
};

// The host finds a helper installed, and connects instead of installing one.
void installSomeHelper(const HelperRig& rig) {
    const auto installed = rig.path(std::string("/Library/PrivilegedHelperTools/") + HelperRig::kLabel);
    TemporaryRoot::writeFile(installed, "not run: the hostile helper serves its socket\n");
    ::chmod(installed.c_str(), 0544);
}

FaultRow brokenFrames(const std::string& behaviour) {
    auto row = FaultRow::named("hostile helper frames", behaviour, kBound);
    HelperRig rig;
    installSomeHelper(rig);
    // The peer starts before the host, which needs its socket, and as locals go in reverse order
    // it also outlives the host.
    HostilePeer peer(rig, behaviour);
    auto host = rig.startHost();
    AnswerLedger ledger;
    // The peer answers these two calls properly even on its first connection, the one on which it
    // breaks "setForce". Any answer passes here, even one holding an error.
    if (!ledger.call(*host, "access") || !ledger.call(*host, "set_token", tokenArgs())) {
        row.trouble = "the setup was not answered";
        return row;
    }
    // Measured after the setup, so the connection to the peer is already in the first count.
    measureBefore(row, *host);
    for (int i = 0; i < kPending; ++i) ledger.send(*host, "set_force_routing", {{"state", "1"}});
    // Waits 8.5 s, two past the bound, so a late answer can still show as slow and not as lost.
    awaitAnswers(*host, ledger, std::chrono::milliseconds(static_cast<int>((kBound + 2) * 1000)));
    row.hostAlive = probe(*host, ledger) && !host->awaitExit(0ms);
    measureAfter(row, *host);
    finish(row, ledger, *host, rig.rootPath());
    return row;
}

FaultRow wrongUser() {
    auto row = FaultRow::named("helper of another user", "access, uid " + std::to_string(kNobody), kBound);
    // Only root can start the peer and have it switch to another user.
    if (::geteuid() != 0) {
        row.skipped = "needs root";
        return row;
    }
    HelperRig rig;
    installSomeHelper(rig);
    HostilePeer peer(rig, "honest", kNobody);
    auto host = rig.startHost();
    AnswerLedger ledger;
    // The setup asks only for the host's own status, since calls to the helper are what this row
    // expects to be refused.
    if (!ledger.call(*host, "get_status")) {
        row.trouble = "the host does not answer";
        return row;
    }
    measureBefore(row, *host);
    // No connection was made before the measurement, so the descriptors of the first one are
    // allowed for.
    row.fdsOpenedByDesign = kTransportDescriptors;
    // Starts at 1: 49 "access" calls and the "set_token" below make 50.
    for (int i = 1; i < kPending; ++i) ledger.send(*host, "access");
    ledger.send(*host, "set_token", tokenArgs());
    awaitAnswers(*host, ledger, std::chrono::milliseconds(static_cast<int>((kBound + 2) * 1000)));
    row.hostAlive = stillAnswers(*host, ledger);
    // The peer logs each call it reads, so a single such line shows that a request got through to
    // the wrong user. Setting the trouble text makes the row break its claims.
    if (peer.log().find("call ") != std::string::npos) row.trouble = "the host sent calls to a peer of another user";
    measureAfter(row, *host);
    finish(row, ledger, *host, rig.rootPath());
    return row;
}

}  // namespace

std::vector<FaultRow> hostileHelper() {
    std::vector<Scenario> scenarios;
    for (const char* behaviour :
         {"zero-length", "oversize", "truncated", "byte-at-a-time", "unknown-id", "duplicate-id", "bad-cbor"}) {
        // The pointer is captured by value and points at a string literal, so it stays valid when
        // the scenario runs after the loop.
        scenarios.push_back(
            {FaultRow::named("hostile helper frames", behaviour), [behaviour] { return brokenFrames(behaviour); }});
    }
    scenarios.push_back({FaultRow::named("helper of another user", ""), wrongUser});
    return runSideBySide(scenarios);
}

}  // namespace faults
