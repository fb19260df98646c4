/*
 * Checks the message texts of XPCError and the authorization steps installHelper goes through
 * before it blesses the helper, against a simulated platform. VDRXPC takes no platform argument,
 * so a SimulatedPlatform has to be alive before installHelper runs, and failures are scripted in
 * between. The calls recorded by the simulation then show how far the install got, and
 * expectEveryReferenceFreed ends the success and failure paths alike.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "helper_client/vdrxpc.h"
#include "helper_client/xpc_error.h"
#include "platform/simulated/simulated_platform.h"

namespace sm = platform::service_management;
using helper_client::VDRXPC;
using helper_client::XPCError;
using platform::foundation::Error;

namespace {

TEST(XPCError, DescribesEachCase) {
    EXPECT_EQ(XPCError::helperInstallation("boom").localizedDescription(), "Helper installation error. boom");
    EXPECT_EQ(XPCError::helperConnection("lost").localizedDescription(), "Helper connection error. lost");
    EXPECT_EQ(XPCError::unknown().localizedDescription(), "Unknown error");
    EXPECT_STREQ(XPCError::helperConnection("lost").what(), "Helper connection error. lost");
}

// Every reference handed out was given back once, with default flags (rights kept).
void expectEveryReferenceFreed(const sm::SimulatedServiceManagement& sm) {
    EXPECT_EQ(sm.liveReferences(), 0u);
    EXPECT_EQ(sm.freedReferences(), sm.createdReferences());
    for (const auto& f : sm.freeCalls()) {
        // Matching totals alone don't show whether each free was given a live reference; the
        // status of each call does.
        EXPECT_EQ(f.status, sm::errAuthorizationSuccess) << "freed a reference that was not live";
        EXPECT_EQ(f.flags, sm::kAuthorizationFlagDefaults);
    }
}

TEST(InstallHelper, BlessesTheHelperWithTheBlessRightAfterThePrompt) {
    platform::SimulatedPlatform sim;
    VDRXPC().installHelper();

    auto& sm = sim.serviceManagement();
    const auto creates = sm.createCalls();
    // Fatal on a mismatch, because the lines below index both entries. Their order counts: first a
    // reference without rights, then one that asks for the bless right.
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_FALSE(creates[0].withRights);
    EXPECT_EQ(creates[0].flags, sm::kAuthorizationFlagPreAuthorize);
    EXPECT_TRUE(creates[1].withRights);
    EXPECT_EQ(creates[1].rightNames, (std::vector<std::string>{"com.apple.ServiceManagement.blesshelper"}));
    // InteractionAllowed is what permits the password prompt, and ExtendRights is what lets the
    // right be granted.
    EXPECT_EQ(creates[1].flags, sm::kAuthorizationFlagInteractionAllowed | sm::kAuthorizationFlagExtendRights |
                                    sm::kAuthorizationFlagPreAuthorize);
    EXPECT_FALSE(creates[1].withEnvironment);
    EXPECT_EQ(sm.promptCount(), 1u);

    const auto blesses = sm.blessCalls();
    ASSERT_EQ(blesses.size(), 1u);
    EXPECT_EQ(blesses[0].domain, sm::kSMDomainSystemLaunchd);
    EXPECT_EQ(blesses[0].label, "com.olvenna.app.helper");
    // A reference freed too early would still balance the counts at the end, so its state is
    // checked as it was at the bless.
    EXPECT_TRUE(blesses[0].authorized) << "blessed with a reference that lacked the right or was freed";
    expectEveryReferenceFreed(sm);

    // The blessed helper is in place and can be started.
    EXPECT_TRUE(sim.foundation().fileExistsAtPath(helper_client::kHelperInstallPath));
    EXPECT_TRUE(sim.xpc().isLaunchable(helper_client::kHelperMachServiceName));
}

TEST(InstallHelper, EachFailureHasItsMessageAndFreesEveryReference) {
    struct Case {
        const char* name;
        std::function<void(sm::SimulatedServiceManagement&)> script;
        std::string description;
        // Together with blesses this tells where the install stopped: 1 and 0 at the empty
        // reference, 2 and 0 at the request for the right, 2 and 1 at the bless itself.
        std::size_t creates;
        std::size_t blesses;
    };
    const std::string installation = "Helper installation error. ";
    // An error built without a description gets one made from its domain and code, so code 9 ends
    // in "(CFErrorDomainLaunchd error 9.)". A bless that fails with no error at all falls back to
    // "Unknown error". Cancelling and denying share one message.
    const Case cases[] = {
        {"no empty reference", [](auto& s) { s.setEmptyAuthorizationStatus(sm::errAuthorizationInternal); },
         installation + "Unable to get a valid empty authorization reference to load Helper daemon", 1, 0},
        {"prompt cancelled", [](auto& s) { s.cancelPrompt(); },
         installation + "Unable to get a valid loading authorization reference to load Helper daemon", 2, 0},
        {"prompt denied", [](auto& s) { s.setRightsAuthorizationStatus(sm::errAuthorizationDenied); },
         installation + "Unable to get a valid loading authorization reference to load Helper daemon", 2, 0},
        {"bless fails with an error",
         [](auto& s) { s.failBless(Error("CFErrorDomainLaunchd", 2, "The helper tool could not be verified.")); },
         installation + "Error while installing the Helper: The helper tool could not be verified.", 2, 1},
        {"bless fails with an error without description",
         [](auto& s) { s.failBless(Error("CFErrorDomainLaunchd", 9)); },
         installation + "Error while installing the Helper: The operation couldn\u2019t be completed. "
                        "(CFErrorDomainLaunchd error 9.)",
         2, 1},
        {"bless fails without an error", [](auto& s) { s.failBless(std::nullopt); },
         installation + "Error while installing the Helper: Unknown error", 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh platform per case starts the counts at zero and keeps a scripted failure out of
        // the next case.
        platform::SimulatedPlatform sim;
        c.script(sim.serviceManagement());
        try {
            VDRXPC().installHelper();
            // Non-fatal, so the count and reference checks below still run for this case.
            ADD_FAILURE() << "installHelper did not throw";
        } catch (const XPCError& e) {
            EXPECT_EQ(e.kind(), XPCError::Kind::helperInstallation);
            EXPECT_EQ(e.localizedDescription(), c.description);
        }
        EXPECT_EQ(sim.serviceManagement().createCalls().size(), c.creates);
        EXPECT_EQ(sim.serviceManagement().blessCalls().size(), c.blesses);
        expectEveryReferenceFreed(sim.serviceManagement());
        EXPECT_FALSE(sim.foundation().fileExistsAtPath(helper_client::kHelperInstallPath));
    }
}

}  // namespace
