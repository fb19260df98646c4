#pragma once
// What every row of the table is given: how many rounds, and where the built
// programs are.
#include <string>

namespace bench {

struct BenchSettings {
    int rounds = 7;
    double idleSeconds = 10;
    std::string bundle;      // Vandrel.app of the same build
    std::string hostStub;    // links what the host links, and exits or waits
    std::string helperStub;  // the same for the helper
};

}  // namespace bench
