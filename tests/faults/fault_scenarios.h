#pragma once
// The fault scenarios, each run against real processes in a temporary system
// root of its own, each giving one row per state it was injected in. Rows of one
// group run side by side (they mostly wait on the host's time-outs).
#include <vector>

#include "tests/faults/fault_row.h"

namespace faults {

// The helper SIGKILLed in each protocol state, with `pending` requests in flight.
std::vector<FaultRow> helperKilled(int pending);
// The helper SIGSTOPped past the time-outs, then SIGCONTed.
std::vector<FaultRow> helperStopped();
// Quit with 100 requests in flight in each helper state.
std::vector<FaultRow> quitWithRequestsPending();
// A peer in the helper's place that writes broken frames, or runs as another user.
std::vector<FaultRow> hostileHelper();
// Refused console input of every shape.
std::vector<FaultRow> badConsoleInput();
// The packet-tunnel provider SIGKILLed while starting, running and stopping.
std::vector<FaultRow> providerKilled();

// Every group, in the order above.
std::vector<FaultRow> everyFault();

}  // namespace faults
