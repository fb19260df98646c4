// The helper killed, stopped, and the host quit, in each protocol state. A state
// is reached with the real helper told to stall on the state's method (it writes
// the call to its journal, then never answers), so the fault strikes with every
// request of the state in flight; "connecting" is a helper SIGSTOPped before the
// host connects, so the host holds its requests until it is greeted.
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/e2e_tunnel/eventually.h"
#include "tests/faults/fault_scenarios.h"
#include "tests/faults/helper_rig.h"
#include "tests/faults/process_figures.h"
#include "tests/faults/scenario_steps.h"
#include "tests/faults/side_by_side.h"

namespace faults {
namespace {

using e2e_tunnel::eventually;
using e2e_tunnel::HostProcess;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The host answers a helper call after at most its time-out; an update after its own.
constexpr double kCallTimeout = 5.0;
constexpr double kUpdateTimeout = 40.0;
// What scheduling on a busy machine may add.
constexpr double kSlack = 1.5;
// The host waits at most 5 s for the helper when it quits; then it ends, which on
// a loaded two-core machine (the suite beside it) took up to 1.8 s more.
constexpr double kQuitBound = 5.0 + 2.5;

struct HelperState {
    const char* name;
    const char* stalledMethod;  // nullptr: the helper is stopped before it greets
    const char* channel;
    const char* method;
    json args;
    bool connectFirst;  // connected (and given the token) before the requests
};

const std::vector<HelperState>& helperStates() {
    static const std::vector<HelperState> states = {
        {"connecting", nullptr, HostProcess::kVpnChannel, "access", json::object(), false},
        {"version check", "getVersionWithCompletion", HostProcess::kVpnChannel, "access", json::object(), true},
        {"access", "access", HostProcess::kVpnChannel, "access", json::object(), true},
        {"init", "tunnelInit", HostProcess::kVpnChannel, "init",
         {{"app", "vandrel"}, {"device_name", "pc"}, {"device_brand", "Linux"}, {"device_model", "pc"},
          {"device_os_version", "12"}},
         true},
        {"set_hive", "setHive", HostProcess::kVpnChannel, "set_hive",
         {{"ip", "198.51.100.7"}, {"port", "443"}, {"hive", "eu-1"}}, true},
        {"set_token", "setToken", HostProcess::kVpnChannel, "set_token", tokenArgs(), true},
        {"set_force_routing", "setForce", HostProcess::kVpnChannel, "set_force_routing", {{"state", "1"}}, true},
        {"set_rule", "setRule", HostProcess::kVpnChannel, "set_rule", {{"rules", ".*\\.example$"}}, true},
        {"on", "iosOn", HostProcess::kVpnChannel, "on", {{"tlsMode", "1"}, {"dnsMode", "doh"}, {"useProxy", ""}},
         true},
        {"off", "iosOff", HostProcess::kVpnChannel, "off", json::object(), true},
        {"update", "inAppUpdateWithPath", HelperRig::kUpdateChannel, "inAppUpdate",
         {{"installerPath", "/nonexistent/vandrel-installer"}}, true},
    };
    return states;
}

double boundOf(const HelperState& state) {
    return (std::string(state.channel) == HelperRig::kUpdateChannel ? kUpdateTimeout : kCallTimeout) + kSlack;
}

// A host with the helper in `state`, `pending` of the state's requests in flight.
class InState {
public:
    InState(const HelperState& state, int pending, FaultRow& row)
        : state_(state), rig_(state.stalledMethod ? std::set<std::string>{state.stalledMethod} : std::set<std::string>{}) {
        if (state.stalledMethod) reachStall(pending, row);
        else reachConnecting(pending, row);
    }

    HelperRig& rig() { return rig_; }
    HostProcess* host() { return host_.get(); }
    AnswerLedger& ledger() { return ledger_; }
    bool ready() const { return ready_; }

private:
    // A helper told to stall on the state's method has got its first request.
    void reachStall(int pending, FaultRow& row) {
        const auto& state = state_;
        host_ = rig_.startHost();
        if (state.connectFirst && !answered(ledger_.call(*host_, "set_force_routing", {{"state", "1"}})))
            return fail(row, "the first call was not answered");
        if (state.connectFirst && std::string(state.method) != "set_token" &&
            !answered(ledger_.call(*host_, "set_token", tokenArgs())))
            return fail(row, "the token was not answered");
        measureBefore(row, *host_);
        sendRequests(pending);
        if (!tookEveryRequest()) return fail(row, "the host did not take the requests");
        if (!eventually([&] { return rig_.journaled(state.stalledMethod) > 0; }))
            return fail(row, std::string("the helper never got ") + state.stalledMethod);
        checkNoneAnswered(row);
    }

    static bool answered(const std::optional<json>& answer) { return answer && !answer->contains("error"); }

    // The console's lines are handled in order, so a call of the host's own
    // answered after the requests means each of them has gone to its connection.
    // Without this, a busy host could take some only after the fault, and open
    // a connection for them that the figures would count as a leak.
    bool tookEveryRequest() { return ledger_.call(*host_, "get_status").has_value(); }

    void fail(FaultRow& row, const std::string& why) { row.trouble = why; }

    void sendRequests(int pending) {
        for (int i = 0; i < pending; ++i) {
            if (std::string(state_.channel) == HostProcess::kVpnChannel) {
                ledger_.send(*host_, state_.method, state_.args);
                continue;
            }
            const int id = 100000 + i;
            ledger_.sent(id);
            host_->sendLine(
                json{{"id", id}, {"channel", state_.channel}, {"method", state_.method}, {"args", state_.args}}.dump());
        }
    }

    // A host that has run before installed the helper; the helper is stopped, and a
    // new host connects, unanswered.
    void reachConnecting(int pending, FaultRow& row) {
        {
            auto first = rig_.startHost();
            if (!answered(first->call("access"))) return fail(row, "the first host was not answered");
            if (!answered(first->call("set_token", tokenArgs()))) return fail(row, "the token was not answered");
        }
        const auto helper = rig_.helperPid();
        if (!helper || ::kill(*helper, SIGSTOP) != 0) return fail(row, "no helper to stop");
        host_ = rig_.startHost();
        if (!ledger_.call(*host_, "get_status")) return fail(row, "the new host does not answer");
        measureBefore(row, *host_);
        row.fdsOpenedByDesign = kTransportDescriptors + 1;
        sendRequests(pending);
        if (!tookEveryRequest()) return fail(row, "the host did not take the requests");
        if (!eventually([&] { return connectedUnixSockets(host_->pid()) > 0; }))
            return fail(row, "the host never connected");
        checkNoneAnswered(row);
    }

    void checkNoneAnswered(FaultRow& row) {
        if (ledger_.tally(host_->timedOutput()).answered != 0) return fail(row, "answered before the fault");
        ready_ = true;
    }

    const HelperState& state_;
    HelperRig rig_;
    std::unique_ptr<HostProcess> host_;
    AnswerLedger ledger_;
    bool ready_ = false;
};

FaultRow killedIn(const HelperState& state, int pending) {
    auto row = FaultRow::named("helper SIGKILL", state.name, boundOf(state));
    InState in(state, pending, row);
    if (!in.ready()) return row;
    auto& host = *in.host();
    in.rig().stopStalling();
    const auto helper = in.rig().helperPid();
    if (!helper) {
        row.trouble = "no helper pid";
        return row;
    }
    ::kill(*helper, SIGKILL);
    awaitAnswers(host, in.ledger(), std::chrono::milliseconds(static_cast<int>((row.boundSeconds + 2) * 1000)));
    row.hostAlive = probe(host, in.ledger()) && !host.awaitExit(0ms);
    measureAfter(row, host);
    finish(row, in.ledger(), host, in.rig().rootPath());
    return row;
}

FaultRow quitIn(const HelperState& state, int pending) {
    auto row = FaultRow::named("quit", state.name, kQuitBound);
    InState in(state, pending, row);
    if (!in.ready()) return row;
    auto& host = *in.host();
    const auto quit = Clock::now();
    host.sendLine(R"({"app": "quit"})");
    const auto status = host.awaitExit(std::chrono::milliseconds(static_cast<int>((kQuitBound + 5) * 1000)));
    row.hostAlive = status == 0;
    finish(row, in.ledger(), host, in.rig().rootPath());
    row.worstSeconds = std::max(row.worstSeconds, std::chrono::duration<double>(Clock::now() - quit).count());
    return row;
}

}  // namespace

std::vector<FaultRow> helperKilled(int pending) {
    std::vector<Scenario> scenarios;
    for (const auto& state : helperStates())
        scenarios.push_back({FaultRow::named("helper SIGKILL", state.name), [&state, pending] { return killedIn(state, pending); }});
    return runSideBySide(scenarios);
}

std::vector<FaultRow> quitWithRequestsPending() {
    std::vector<Scenario> scenarios;
    for (const auto& state : helperStates())
        scenarios.push_back({FaultRow::named("quit", state.name), [&state] { return quitIn(state, 100); }});
    // Three at a time: the time to exit is the figure here, and a crowded machine adds to it.
    return runSideBySide(scenarios, 3);
}

std::vector<FaultRow> helperStopped() {
    FaultRow row;
    row.faultClass = "helper SIGSTOP, SIGCONT";
    row.state = "set_rule, past the time-out";
    row.boundSeconds = kCallTimeout + kSlack;
    HelperRig rig;
    auto host = rig.startHost();
    AnswerLedger ledger;
    if (!ledger.call(*host, "access") || !ledger.call(*host, "set_token", tokenArgs())) {
        row.trouble = "the setup was not answered";
        return {row};
    }
    measureBefore(row, *host);
    const auto helper = rig.helperPid();
    if (!helper || ::kill(*helper, SIGSTOP) != 0) {
        row.trouble = "no helper to stop";
        return {row};
    }
    constexpr int kPending = 50;
    for (int i = 0; i < kPending; ++i) ledger.send(*host, "set_rule", {{"rules", "stopped-" + std::to_string(i)}});
    awaitAnswers(*host, ledger, std::chrono::milliseconds(static_cast<int>((row.boundSeconds + 2) * 1000)));
    ::kill(*helper, SIGCONT);
    // The probe's reply follows the late ones on the same connection.
    row.hostAlive = probe(*host, ledger) && !host->awaitExit(0ms);
    if (rig.journaled("setRule") != kPending) row.trouble = "the late calls did not all reach the helper";
    measureAfter(row, *host);
    finish(row, ledger, *host, rig.rootPath());
    return {row};
}

}  // namespace faults
