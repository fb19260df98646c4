// How many sessions a live service admits, in all, per user and per process.
#include "platform/xpc/live/session_quota.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace platform::xpc {
namespace {

using Cap = SessionQuota::Cap;

// Takes the user first and then the process, the reverse of the members' order in PeerInfo.
PeerInfo peer(std::uint32_t uid, std::int32_t pid) { return PeerInfo{.processIdentifier = pid, .userIdentifier = uid}; }

TEST(SessionQuotaTest, EachCapRefusesTheSessionOverItAndLeavesRoomForOthers) {
    // Two processes are needed to fill a user and a second user to fill the total, so each refusal
    // below meets one full cap while the others have room.
    const ServiceLimits limits{.maxSessions = 6, .maxSessionsPerUser = 4, .maxSessionsPerProcess = 2};
    const struct {
        const char* name;
        std::vector<PeerInfo> held;
        PeerInfo next;
        std::optional<Cap> refusal;
    } cases[] = {
        {"a process at its cap", {peer(501, 10), peer(501, 10)}, peer(501, 10), Cap::Process},
        {"another process of that user", {peer(501, 10), peer(501, 10)}, peer(501, 11), std::nullopt},
        {"a user at its cap, from a new process",
         {peer(501, 10), peer(501, 10), peer(501, 11), peer(501, 11)},
         peer(501, 12),
         Cap::User},
        {"another user while one is at its cap",
         {peer(501, 10), peer(501, 10), peer(501, 11), peer(501, 11)},
         peer(0, 1),
         std::nullopt},
        {"anyone once all are taken",
         {peer(501, 10), peer(501, 10), peer(501, 11), peer(501, 11), peer(0, 1), peer(0, 1)},
         peer(502, 20),
         Cap::Total},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionQuota quota(limits);
        for (const auto& held : c.held) ASSERT_EQ(quota.admit(held), std::nullopt);
        EXPECT_EQ(quota.admit(c.next), c.refusal);
        // A refused session must leave no trace in the count: two held and one refused stay at
        // two, while an admitted one makes three.
        EXPECT_EQ(quota.sessions(), c.held.size() + (c.refusal ? 0 : 1));
    }
}

TEST(SessionQuotaTest, AnEndedSessionGivesItsRoomBack) {
    SessionQuota quota(ServiceLimits{.maxSessions = 2, .maxSessionsPerUser = 2, .maxSessionsPerProcess = 1});
    ASSERT_EQ(quota.admit(peer(501, 10)), std::nullopt);
    ASSERT_EQ(quota.admit(peer(501, 11)), std::nullopt);
    // The process, its user and the total are all full here, and the process is named. For the new
    // process 12 it is the user, so the narrowest full cap is reported.
    EXPECT_EQ(quota.admit(peer(501, 10)), Cap::Process);
    EXPECT_EQ(quota.admit(peer(501, 12)), Cap::User);

    quota.release(peer(501, 10));
    EXPECT_EQ(quota.admit(peer(501, 12)), std::nullopt);
    // Process 10 was refused for its own cap before. Its release emptied that, and now the user's
    // cap refuses it, as process 12 took the room.
    EXPECT_EQ(quota.admit(peer(501, 10)), Cap::User);
    EXPECT_EQ(quota.sessions(), 2u);
}

}  // namespace
}  // namespace platform::xpc
