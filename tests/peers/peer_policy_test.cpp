/*
 * Checks which users may talk to the helper, as a table of user ids run through one test body.
 * Each row builds a policy from the installer's uid, which may be absent, and the uid the helper
 * runs as, then asks it about one peer.
 */
#include "peers/helper/peer_policy.h"

#include <gtest/gtest.h>

#include <optional>

namespace peers::helper {
namespace {

constexpr std::uint32_t kInstaller = 501;
constexpr std::uint32_t kHelperUser = 0;

struct PeerCase {
    const char* name;
    // With nullopt there is no installer to accept: 501 is then refused like any other user, while
    // root still gets in.
    std::optional<std::uint32_t> installerUid;
    std::uint32_t helperUid;
    std::uint32_t peerUid;
    bool accepted;
};

class PeerPolicyTest : public testing::TestWithParam<PeerCase> {};

TEST_P(PeerPolicyTest, AcceptsOnlyRootTheInstallerAndTheHelpersOwnUser) {
    const auto& c = GetParam();
    PeerPolicy policy(c.installerUid, c.helperUid);
    // The first value, 4242, is the same for all rows, so a row's answer can differ only through
    // the uids.
    EXPECT_EQ(policy.accepts({4242, c.peerUid}), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerPolicyTest,
                         testing::Values(PeerCase{"Root", kInstaller, kHelperUser, 0, true},
                                         PeerCase{"Installer", kInstaller, kHelperUser, kInstaller, true},
                                         PeerCase{"OtherUser", kInstaller, kHelperUser, 502, false},
                                         PeerCase{"AnyoneWithoutInstaller", std::nullopt, kHelperUser, kInstaller,
                                                  false},
                                         PeerCase{"RootWithoutInstaller", std::nullopt, kHelperUser, 0, true},
                                         // A helper run by a user in a test root serves that user, and root.
                                         PeerCase{"HelpersOwnUser", std::nullopt, 1000, 1000, true},
                                         PeerCase{"OtherThanHelpersUser", std::nullopt, 1000, 1001, false}),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace peers::helper
