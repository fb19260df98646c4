// The packet-tunnel provider SIGKILLed while starting, running and stopping, with
// requests in flight. Each state is held by the rogue provider: "slow-start" never
// reports connected; "deaf" reports connected, then answers no setting and ignores
// the stop, so the settings sent while connected wait on it, and after `off` it
// stays until the host's grace (3 s) runs out. The fault strikes once the
// provider's journal shows the frame that put it in the state.
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/e2e_tunnel/eventually.h"
#include "tests/faults/fault_scenarios.h"
#include "tests/faults/scenario_steps.h"
#include "tests/faults/side_by_side.h"
#include "tests/faults/tunnel_rig.h"

namespace faults {
namespace {

using e2e_tunnel::eventually;
using e2e_tunnel::HostProcess;
using nlohmann::json;
using namespace std::chrono_literals;

// The host answers a setting the provider never answers after its time-out.
constexpr double kBound = 5.0 + 1.5;
constexpr int kPending = 20;

struct ProviderState {
    const char* name;
    const char* mode;
    bool connected;        // the provider reported connected before the requests
    bool stopped;          // `off` was sent, and the provider got the stop
};

const std::vector<ProviderState>& providerStates() {
    static const std::vector<ProviderState> states = {
        {"starting", "slow-start", false, false},
        {"running", "deaf", true, false},
        {"stopping", "deaf", true, true},
    };
    return states;
}

// The settings in turn, the token carrying the canary; every other one a status.
std::pair<std::string, json> request(int i) {
    if (i % 2 == 1) return {"get_status", json::object()};
    switch (i / 2 % 4) {
        case 0: return {"set_rule", {{"rules", "pending-" + std::to_string(i)}}};
        case 1: return {"set_token", tokenArgs()};
        case 2: return {"set_force_routing", {{"state", std::to_string(i % 3)}}};
        default: return {"set_hive", {{"ip", "198.51.100.7"}, {"port", "443"}, {"hive", "eu-2"}}};
    }
}

// While connected, settings only: they are what reaches the provider. No "on":
// one the host reads after the kill starts a provider anew, as it should.
std::pair<std::string, json> requestIn(const ProviderState& state, int i) {
    return state.connected ? request(2 * i) : request(i);
}

bool answered(const std::optional<json>& answer) { return answer && !answer->contains("error"); }

bool reportsConnected(HostProcess& host, AnswerLedger& ledger) {
    return eventually([&] {
        const auto answer = ledger.call(host, "get_status");
        return answer && answer->value("result", json()) == true;
    });
}

FaultRow named(const ProviderState& state) { return FaultRow::named("provider SIGKILL", state.name, kBound); }

FaultRow killedIn(const ProviderState& state) {
    auto row = named(state);
    const TunnelRig rig(state.mode);
    auto host = rig.startHost();
    AnswerLedger ledger;
    const auto fail = [&](const std::string& why) {
        row.trouble = why;
        return row;
    };
    for (const auto& [method, args] : std::vector<std::pair<std::string, json>>{
             {"access", json::object()},
             {"init", {{"app", "vandrel"}, {"device_name", "pc"}, {"device_brand", "Linux"}, {"device_model", "pc"},
                       {"device_os_version", "12"}}},
             {"set_hive", {{"ip", "198.51.100.7"}, {"port", "443"}, {"hive", "eu-1"}}},
             {"set_token", tokenArgs()},
             {"set_force_routing", {{"state", "1"}}}})
        if (!answered(ledger.call(*host, method, args))) return fail(method + " was not answered");
    measureBefore(row, *host);
    // The first provider link starts the socket thread's event loop, kept for the
    // life of the process.
    row.fdsOpenedByDesign = kTransportDescriptors;

    if (!answered(ledger.call(*host, "on", {{"tlsMode", "1"}}))) return fail("on was not answered");
    if (!eventually([&] { return rig.journaled("start") == 1; })) return fail("the provider never got the start");
    const auto provider = TunnelRig::providerOf(*host);
    if (!provider) return fail("no provider");
    if (state.connected && !reportsConnected(*host, ledger)) return fail("the provider never connected");

    // While connected, settings the deaf provider never answers; when stopping,
    // half of them, then the stop it ignores, then the rest.
    const int first = state.stopped ? kPending / 2 : kPending;
    for (int i = 0; i < first; ++i) {
        const auto [method, args] = requestIn(state, i);
        ledger.send(*host, method, args);
    }
    if (state.connected && !eventually([&] { return rig.journaled("message") == first; }))
        return fail("the settings did not all reach the provider");
    if (state.connected && ledger.tally(host->timedOutput()).answered != 0)
        return fail("a setting was answered before the provider answered it");
    if (state.stopped) {
        ledger.send(*host, "off");
        if (!eventually([&] { return rig.journaled("stop") == 1; })) return fail("the provider never got the stop");
        for (int i = first + 1; i < kPending; ++i) {
            const auto [method, args] = request(i);
            ledger.send(*host, method, args);
        }
    }

    // Late on a crowded machine, the host's own SIGTERM may have ended it first.
    if (::kill(*provider, SIGKILL) != 0) return fail("the provider had ended before the kill");
    awaitAnswers(*host, ledger, std::chrono::milliseconds(static_cast<int>((kBound + 2) * 1000)));
    // Served again: the dead provider reaped, the tunnel no longer reported
    // connected, a setting answered, and a new start reaching a new provider.
    const bool reaped = eventually([&] { return host->children().empty(); });
    const auto status = ledger.call(*host, "get_status");
    row.hostAlive = reaped && status && status->value("result", json()) == false && probe(*host, ledger) &&
                    !host->awaitExit(0ms);
    measureAfter(row, *host);
    row.hostAlive = row.hostAlive && answered(ledger.call(*host, "on", {{"tlsMode", "1"}})) &&
                    eventually([&] { return rig.journaled("start") == 2; });
    finish(row, ledger, *host, rig.rootPath());
    // The deaf provider ignores its link's closing, so it would outlive the host:
    // it is ended while the host is there to reap it.
    if (const auto last = TunnelRig::providerOf(*host)) ::kill(*last, SIGKILL);
    return row;
}

}  // namespace

std::vector<FaultRow> providerKilled() {
    std::vector<Scenario> scenarios;
    for (const auto& state : providerStates())
        scenarios.push_back({named(state), [&state] { return killedIn(state); }});
    return runSideBySide(scenarios);
}

}  // namespace faults
