// A front end's calls in flight: each answered once, by the host or, when the host
// ends first, by the front end, whichever comes first.
#include "platform/live/outstanding_calls.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using platform::live::OutstandingCalls;
using Json = nlohmann::json;

TEST(OutstandingCalls, TheEndTakesOnlyTheCallsNotAnsweredAndLateAnswersFindTheirClaimTaken) {
    OutstandingCalls calls;
    const auto answered = calls.open(1);
    const auto pending = calls.open("two");
    const auto refusedAtOnce = calls.open(nullptr);
    EXPECT_TRUE(calls.claim(answered));
    EXPECT_TRUE(calls.claim(refusedAtOnce));
    EXPECT_FALSE(calls.claim(answered));  // never twice

    EXPECT_EQ(calls.closeAll(), (std::vector<Json>{"two"}));
    EXPECT_FALSE(calls.claim(pending));   // the end answered it
    const auto afterTheEnd = calls.open(4);
    EXPECT_FALSE(calls.claim(afterTheEnd));
    EXPECT_TRUE(calls.closeAll().empty());
}

// Answers racing the end: every call is claimed exactly once, by one side or the other.
TEST(OutstandingCalls, AnswersRacingTheEndClaimEachCallOnce) {
    constexpr int kCalls = 2000;
    OutstandingCalls calls;
    std::vector<OutstandingCalls::Ticket> tickets;
    for (int i = 0; i < kCalls; ++i) tickets.push_back(calls.open(i));
    int answeredByHost = 0;
    std::thread host([&] {
        for (const auto ticket : tickets) answeredByHost += calls.claim(ticket) ? 1 : 0;
    });
    const auto answeredAtTheEnd = calls.closeAll().size();
    host.join();
    EXPECT_EQ(answeredByHost + static_cast<int>(answeredAtTheEnd), kCalls);
}

}  // namespace
