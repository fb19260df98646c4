/*
 * Takes the host's figures on both sides of a fault, waits for the answers to its requests, and
 * fills the row at the end. The checks that the host is served again send their calls directly and
 * hand the ids to the ledger's aside, apart from the requests the scenarios send through the
 * ledger. finish reads the output as it stands, so answers still on their way have to be awaited
 * before it.
 */
#include "tests/faults/scenario_steps.h"

#include "tests/e2e_tunnel/eventually.h"
#include "tests/faults/canary.h"
#include "tests/faults/process_figures.h"

namespace faults {
using nlohmann::json;

json tokenArgs() {
    return {{"app", "vandrel"}, {"uid", "u-1"}, {"token", canaryToken()}, {"device", "d-1"}, {"version", "1.0.0"}};
}

void measureBefore(FaultRow& row, const e2e_tunnel::HostProcess& host) {
    row.fdsBefore = openDescriptors(host.pid());
    row.rssBeforeKiB = residentKiB(host.pid());
}

void measureAfter(FaultRow& row, const e2e_tunnel::HostProcess& host) {
    row.fdsAfter = openDescriptors(host.pid());
    row.rssAfterKiB = residentKiB(host.pid());
}

bool awaitAnswers(const e2e_tunnel::HostProcess& host, const AnswerLedger& ledger,
                  std::chrono::milliseconds timeout) {
    // The output is read afresh on each try, so answers that arrive during the wait are seen.
    return e2e_tunnel::eventually([&] { return ledger.allAnswered(host.timedOutput()); }, timeout);
}

bool probe(e2e_tunnel::HostProcess& host, AnswerLedger& ledger, std::chrono::milliseconds within) {
    const int id = host.send("set_token", tokenArgs());
    ledger.aside(id);
    return host.awaitAnswer(id, within).has_value();
}

bool stillAnswers(e2e_tunnel::HostProcess& host, AnswerLedger& ledger) {
    const int status = host.send("get_status");
    ledger.aside(status);
    // An answer alone is not enough: the zero wait also catches a host that answered and then
    // ended.
    return host.awaitAnswer(status).has_value() && !host.awaitExit(std::chrono::milliseconds(0));
}

void finish(FaultRow& row, const AnswerLedger& ledger, const e2e_tunnel::HostProcess& host,
            const std::string& folder) {
    const auto tally = ledger.tally(host.timedOutput());
    row.pending = ledger.pending();
    row.answered = tally.answered;
    row.doubles = tally.doubles;
    row.losses = tally.losses;
    row.worstSeconds = tally.worstSeconds;
    row.canaryFound = canaryIn(host.output(), folder);
}

}  // namespace faults
