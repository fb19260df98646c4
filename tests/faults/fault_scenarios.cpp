/*
 * Runs the seven groups one after another, as a braced list is evaluated in order, and joins their
 * rows.
 */
#include "tests/faults/fault_scenarios.h"

namespace faults {

std::vector<FaultRow> everyFault() {
    std::vector<FaultRow> rows;
    for (auto group : {helperKilled(1), helperKilled(50), helperStopped(), quitWithRequestsPending(), hostileHelper(),
                       badConsoleInput(), providerKilled()})
        rows.insert(rows.end(), group.begin(), group.end());
    return rows;
}

}  // namespace faults
