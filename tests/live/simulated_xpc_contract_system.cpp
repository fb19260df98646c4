/*
 * Runs the same contract inside a simulation, with no child process. The constructor registers a
 * launcher callback; when the simulation calls it, a new listener is made whose handler answers
 * the test operations, with a run number in place of a process id. Killing the service and the
 * exit operation both make it unlaunchable and terminate it, so it stays down until it is started
 * again. Waiting runs the simulated clock and does not sleep.
 */
#include "tests/live/simulated_xpc_contract_system.h"

#include <utility>

namespace live_test {

namespace xpc = platform::xpc;

namespace {
// Not this process's real identity, so that an acceptor shown it shows where it came from.
constexpr xpc::PeerInfo kClientPeer{4242, 501};
constexpr std::uint32_t kUnprivilegedUser = 501;
}  // namespace

SimulatedXpcContractSystem::SimulatedXpcContractSystem() {
    sim_.xpc().setClientPeerInfo(kClientPeer);
    sim_.xpc().setLauncher(kServiceName, [this] { launch(); });
}

SimulatedXpcContractSystem::~SimulatedXpcContractSystem() = default;

bool SimulatedXpcContractSystem::startService() {
    // launchd starts it with the first message that needs it.
    sim_.xpc().setLaunchable(kServiceName, true);
    // True here means only that the service may be launched; no listener has been made by this
    // call.
    return true;
}

void SimulatedXpcContractSystem::killService() {
    // Launching is turned off before the termination, so that nothing the termination sets off can
    // bring the service back.
    sim_.xpc().setLaunchable(kServiceName, false);
    sim_.xpc().terminate(kServiceName);
}

std::shared_ptr<xpc::Connection> SimulatedXpcContractSystem::makeConnection(const std::string& name,
                                                                            xpc::ConnectionOptions options) {
    return sim_.xpc().makeConnection(name, options);
}

std::shared_ptr<xpc::Listener> SimulatedXpcContractSystem::makeListener(const std::string& name) {
    return sim_.xpc().makeListener(name);
}

void SimulatedXpcContractSystem::setServicePrivileged(const std::string& name, bool privileged) {
    sim_.xpc().setServiceUserIdentifier(name, privileged ? 0 : kUnprivilegedUser);
}

xpc::PeerInfo SimulatedXpcContractSystem::clientPeer() const { return kClientPeer; }

bool SimulatedXpcContractSystem::waitUntil(const std::function<bool()>& done) {
    // There is no deadline: the simulation's pending work is run out, then the condition is tested
    // just once.
    sim_.clock().runUntilIdle();
    return done();
}

void SimulatedXpcContractSystem::launch() {
    // The handler captures the number by value, so each run keeps its own. If the count stood at
    // 4, this run answers pid with 5, and the next launch with 6, which lets a test tell a restart
    // from the same service.
    const auto run = ++runs_;
    listener_ = sim_.xpc().makeListener(kServiceName);
    listener_->setExportedHandler([this, run](const xpc::Message& message, xpc::ReplyHandler reply) {
        serve(message, std::move(reply), run);
    });
    listener_->resume();
}

void SimulatedXpcContractSystem::serve(const xpc::Message& message, xpc::ReplyHandler reply, std::int64_t run) {
    const auto* opField = message.find("op");
    const std::string op = opField && opField->asString() ? *opField->asString() : "";
    const auto* value = message.find("value");
    if (op == "pid" && reply) std::move(reply)(run);
    if (op == "echo" && reply) std::move(reply)(value ? *value : xpc::Message());
    // Keeping the handler leaves the request unanswered. Ending or killing the service does not
    // empty this list.
    if (op == "hold") {
        std::lock_guard lock(heldMutex_);
        held_.push_back(std::move(reply));
    }
    if (op == "exit") end();
}

void SimulatedXpcContractSystem::end() {
    sim_.xpc().setLaunchable(kServiceName, false);
    sim_.xpc().terminate(kServiceName);
}

}  // namespace live_test
