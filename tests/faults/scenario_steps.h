#pragma once
// Steps the scenarios share: the figures of the host before and after a fault,
// waiting for the answers, and a probe that tells whether the host is served again.
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/e2e_tunnel/host_process.h"
#include "tests/faults/answer_ledger.h"
#include "tests/faults/fault_row.h"

namespace faults {

// What the host opens with its first connection to a helper, besides the
// connection's socket: the live transport's socket thread (an event loop's
// eventfd, epoll and timer descriptors), kept for the life of the process.
inline constexpr int kTransportDescriptors = 3;

// The access token's arguments, with the canary as the token.
nlohmann::json tokenArgs();

void measureBefore(FaultRow& row, const e2e_tunnel::HostProcess& host);
void measureAfter(FaultRow& row, const e2e_tunnel::HostProcess& host);

// Waits until every counted request is answered, or `timeout` has passed.
bool awaitAnswers(const e2e_tunnel::HostProcess& host, const AnswerLedger& ledger, std::chrono::milliseconds timeout);

// Sends the token (with the canary) and tells whether it was answered within
// `within`: shorter than the host's time-out, so the answer came from a peer.
bool probe(e2e_tunnel::HostProcess& host, AnswerLedger& ledger,
           std::chrono::milliseconds within = std::chrono::milliseconds(4000));

// Whether the host still runs and answers a call of its own (get_status), for rows
// where no peer is there to answer a probe.
bool stillAnswers(e2e_tunnel::HostProcess& host, AnswerLedger& ledger);

// Counts the answers and searches the outputs and `folder` for the canary.
void finish(FaultRow& row, const AnswerLedger& ledger, const e2e_tunnel::HostProcess& host, const std::string& folder);

}  // namespace faults
