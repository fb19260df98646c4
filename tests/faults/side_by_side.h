#pragma once
// Runs scenarios on a few threads at once and keeps their rows in the order given.
// A scenario that throws gives a row that says why.
#include <functional>
#include <vector>

#include "tests/faults/fault_row.h"

namespace faults {

struct Scenario {
    FaultRow named;  // class and state, for the row of a scenario that throws
    std::function<FaultRow()> run;
};

std::vector<FaultRow> runSideBySide(const std::vector<Scenario>& scenarios, unsigned atOnce = 6);

}  // namespace faults
