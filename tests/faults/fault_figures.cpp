// fault_figures: injects each fault class into real host, helper and provider processes with requests in flight, and prints one table (Markdown) of what the
// host answered. Run from the build tree (it finds the bundles there):
//
//     build/dev/tests/faults/fault_figures [group ...]
//
// Groups: kill1 kill50 stop quit hostile console provider (all by default). The
// exit status is 1 when a row breaks a claim (see FaultRow::broken).
#include <iostream>
#include <functional>
#include <map>
#include <string>

#include "tests/faults/fault_scenarios.h"

int main(int argc, char** argv) {
    using namespace faults;
    const std::map<std::string, std::function<std::vector<FaultRow>()>> groups = {
        {"kill1", [] { return helperKilled(1); }},
        {"kill50", [] { return helperKilled(50); }},
        {"stop", helperStopped},
        {"quit", quitWithRequestsPending},
        {"hostile", hostileHelper},
        {"console", badConsoleInput},
        {"provider", providerKilled},
    };
    std::vector<FaultRow> rows;
    if (argc < 2) rows = everyFault();
    for (int i = 1; i < argc; ++i) {
        auto group = groups.find(argv[i]);
        if (group == groups.end()) {
            std::cerr << "fault_figures: no group " << argv[i] << "\n";
            return 2;
        }
        auto found = group->second();
        rows.insert(rows.end(), found.begin(), found.end());
    }
    printTable(std::cout, rows);
    for (const auto& row : rows)
        if (!row.broken().empty()) return 1;
    return 0;
}
