#pragma once
// The rows of the benchmark table, one function per kind; each measures its cases
// and their baselines interleaved, over `settings.rounds` rounds.
#include <vector>

#include "bench/table/bench_settings.h"
#include "bench/table/row.h"

namespace bench {

// The helper round trip on the live transport, against Asio alone and the plain
// socket-pair ping-pong, at 64 B and 1 KiB.
std::vector<Row> roundTripRows(const BenchSettings& settings);
// A VPN channel call decoded, dispatched, answered and encoded, against the codec alone.
std::vector<Row> channelCallRows(const BenchSettings& settings);
// Arming and cancelling a time-out with many pending, against 10 pending.
std::vector<Row> timeoutRows(const BenchSettings& settings);
// A new connection and its first round trip, against a raw connect and ping-pong.
std::vector<Row> connectRows(const BenchSettings& settings);
// The host's exec to its first answered console call, against a program on the
// same libraries that exits.
std::vector<Row> startRows(const BenchSettings& settings);
// One real session (host, launcher, helper): its idle cost, then the recovery
// after the helper is killed.
std::vector<Row> sessionRows(const BenchSettings& settings);

}  // namespace bench
