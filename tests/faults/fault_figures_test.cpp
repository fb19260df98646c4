// The fault figures held to their claims: every row of every fault class answers
// each request in flight exactly once and in time, leaves the host serving (or,
// for a quit, ended in time), its descriptors and memory where they were, and the
// canary token written nowhere. One test per class, so each can be run alone.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/faults/fault_scenarios.h"

namespace faults {
namespace {

void expectEveryClaim(const std::vector<FaultRow>& rows) {
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.faultClass + " / " + row.state);
        if (!row.skipped.empty()) {
            std::cout << "skipped: " << row.faultClass << " (" << row.skipped << ")\n";
            continue;
        }
        EXPECT_GT(row.pending, 0);
        EXPECT_TRUE(row.broken().empty()) << testing::PrintToString(row.broken());
    }
}

TEST(FaultFigures, HelperKilledInEachStateWithOneRequestPending) { expectEveryClaim(helperKilled(1)); }

TEST(FaultFigures, HelperKilledInEachStateWithFiftyRequestsPending) { expectEveryClaim(helperKilled(50)); }

TEST(FaultFigures, HelperStoppedPastTheTimeoutsAnswersNothingTwice) { expectEveryClaim(helperStopped()); }

// Calls the helper never answered before the host ended are answered as it ends.
TEST(FaultFigures, QuitWithAHundredRequestsPendingInEachStateAnswersEachOnceAndEndsInTime) {
    expectEveryClaim(quitWithRequestsPending());
}

TEST(FaultFigures, HostileHelperFramesAndAHelperOfAnotherUser) { expectEveryClaim(hostileHelper()); }

TEST(FaultFigures, BadConsoleInputOfEveryShape) { expectEveryClaim(badConsoleInput()); }

// Settings the provider took with it are answered by their time-out.
TEST(FaultFigures, ProviderKilledStartingRunningAndStoppingAnswersEachRequestOnce) {
    expectEveryClaim(providerKilled());
}

}  // namespace
}  // namespace faults
