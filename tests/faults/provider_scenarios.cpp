#include "tests/faults/fault_scenarios.h"

namespace faults {

// Not injected yet: see the README's "Fault figures".
std::vector<FaultRow> providerKilled() { return {}; }

}  // namespace faults
