#pragma once
// One line of the fault figures: a fault injected into real processes while
// requests were in flight, and what the host made of it. The claims a row must
// hold are in `broken()`; the table is what `fault_figures` prints.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace faults {

struct FaultRow {
    // The host's resident memory may settle a little above where it was: the
    // allocator keeps some of what it freed, and threads keep their arenas.
    static constexpr long kResidentSlackKiB = 4096;

    std::string faultClass;
    std::string state;
    int pending = 0;             // requests in flight when the fault struck
    int answered = 0;            // of those, answered
    int doubles = 0;             // answers past the first for one request, or for no request
    int losses = 0;              // requests never answered
    double worstSeconds = 0;     // the slowest answer (or, for a quit, the time to exit)
    double boundSeconds = 0;     // what it may take
    bool hostAlive = false;      // served a call after the fault (a quit: exited 0 in time)
    std::optional<int> fdsBefore, fdsAfter;
    int fdsOpenedByDesign = 0;   // the first connection to a peer, made during the row
    std::optional<long> rssBeforeKiB, rssAfterKiB;
    bool canaryFound = false;    // the canary token in any output, log or file
    std::string skipped;         // why the row was not run
    std::string trouble;         // what went wrong injecting the fault

    // A row of `faultClass` in `state`, whose answers may take `boundSeconds`.
    static FaultRow named(std::string faultClass, std::string state, double boundSeconds = 0);

    // Every claim the row breaks, in words; none for a skipped row.
    std::vector<std::string> broken() const;
};

void printTable(std::ostream& out, const std::vector<FaultRow>& rows);

}  // namespace faults
