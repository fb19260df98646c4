/*
 * Exercises the simulated store of tunnel configurations, both through the API an application uses
 * (managers and sessions) and through the store's own controls and counters. A test seeds or
 * scripts the store, acts through a manager or session, runs the virtual clock so that completions
 * and notifications arrive, and compares the result with the store. The fixture's load and save
 * wrap that sequence for the asynchronous calls, so their callers can treat them as synchronous.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/simulated/simulated_platform.h"

namespace ne = platform::network_extension;
using platform::foundation::Error;
using ManagerPtr = std::shared_ptr<ne::TunnelProviderManager>;

namespace {

// Owns one simulated platform per test, so configurations, counters and scripted failures do not
// carry over between tests.
class SimulatedNetworkExtensionTest : public ::testing::Test {
protected:
    ne::SimulatedNetworkExtension& store() { return sim.networkExtension(); }

    // Loads through the public API and runs the clock until the completion has delivered its
    // managers. Meant for loads that succeed: an error fails the test.
    std::vector<ManagerPtr> load() {
        std::vector<ManagerPtr> loaded;
        int calls = 0;
        ne::TunnelProviderManager::loadAllFromPreferences([&](std::vector<ManagerPtr> managers, std::optional<Error> e) {
            ++calls;
            EXPECT_FALSE(e);
            loaded = std::move(managers);
        });
        // The completion must wait for the clock, so nothing may have been called yet. The check
        // after the clock has run then proves exactly one call. The callback refers to locals of
        // this function, so it has to run before the return.
        EXPECT_EQ(calls, 0) << "completed inline";
        sim.clock().runUntilIdle();
        EXPECT_EQ(calls, 1);
        return loaded;
    }
    // Saves and returns the completion's error; an empty optional means success. Tests therefore
    // write EXPECT_FALSE(save(...)) for a save that works.
    std::optional<Error> save(const ManagerPtr& manager) {
        std::optional<Error> result;
        int calls = 0;
        manager->saveToPreferences([&](std::optional<Error> e) {
            ++calls;
            result = std::move(e);
        });
        EXPECT_EQ(calls, 0) << "completed inline";
        sim.clock().runUntilIdle();
        EXPECT_EQ(calls, 1);
        return result;
    }

    platform::SimulatedPlatform sim;
};

TEST_F(SimulatedNetworkExtensionTest, LoadHandsOutNewManagersThatReflectTheStore) {
    ne::SavedConfiguration seeded;
    seeded.serverAddress = "Vandrel";
    seeded.disconnectOnSleep = true;
    seeded.enabled = false;
    seeded.localizedDescription = "Work";
    const auto id = store().addConfiguration(seeded);
    // A configuration without a protocol must load as a manager whose protocolConfiguration() is
    // null, not as one with empty fields.
    ne::SavedConfiguration bare;
    bare.hasProtocol = false;
    store().addConfiguration(bare);

    const auto first = load();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]->identifier(), id);
    ASSERT_TRUE(first[0]->protocolConfiguration());
    EXPECT_EQ(first[0]->protocolConfiguration()->serverAddress(), "Vandrel");
    EXPECT_TRUE(first[0]->protocolConfiguration()->disconnectOnSleep());
    EXPECT_FALSE(first[0]->isEnabled());
    EXPECT_EQ(first[0]->localizedDescription(), "Work");
    EXPECT_FALSE(first[1]->protocolConfiguration());

    // The change stays in this manager. The second load returns a different object that still has
    // the stored value, false.
    first[0]->setEnabled(true);  // not saved
    const auto second = load();
    EXPECT_NE(second[0], first[0]);
    EXPECT_FALSE(second[0]->isEnabled());
    EXPECT_EQ(store().loadCount(), 2);
}

TEST_F(SimulatedNetworkExtensionTest, SaveWritesUnderTheIdentifierOrAppends) {
    // A default configuration is enough here: the test needs only its identifier, to show that
    // saving a loaded manager overwrites that entry in place.
    const auto existing = store().addConfiguration({});
    auto loaded = load();
    loaded[0]->setLocalizedDescription("Renamed");
    EXPECT_FALSE(save(loaded[0]));

    // A manager that was created rather than loaded has no entry yet. Saving it appends a second
    // one, which is found under the identifier the manager reports afterwards.
    auto created = ne::TunnelProviderManager::create();
    auto protocol = std::make_shared<ne::TunnelProviderProtocol>();
    protocol->setServerAddress("Vandrel");
    created->setProtocolConfiguration(protocol);
    created->setEnabled(true);
    EXPECT_FALSE(save(created));

    const auto all = store().configurations();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].identifier, existing);
    EXPECT_EQ(all[0].localizedDescription, "Renamed");
    EXPECT_EQ(all[1].identifier, created->identifier());
    EXPECT_EQ(all[1].serverAddress, "Vandrel");
    EXPECT_TRUE(all[1].enabled);
    EXPECT_EQ(store().saveCount(), 2);
}

TEST_F(SimulatedNetworkExtensionTest, ScriptedLoadAndSaveFailuresChangeNothing) {
    const Error loadError("NEVPNErrorDomain", 5, "load");
    const Error saveError("NEVPNErrorDomain", 4, "save");
    store().setLoadFails(loadError);
    std::optional<Error> loadResult;
    // Starts at a value the load cannot produce here, so the later 0 proves that the completion
    // ran and passed an empty list.
    std::size_t count = 99;
    ne::TunnelProviderManager::loadAllFromPreferences([&](std::vector<ManagerPtr> managers, std::optional<Error> e) {
        count = managers.size();
        loadResult = std::move(e);
    });
    sim.clock().runUntilIdle();
    EXPECT_EQ(loadResult, loadError);
    EXPECT_EQ(count, 0u);

    store().setSaveFails(saveError);
    // The failed save must leave no entry, and saveCount() stays at 0 because it does not count
    // failures.
    EXPECT_EQ(save(ne::TunnelProviderManager::create()), saveError);
    EXPECT_TRUE(store().configurations().empty());
    EXPECT_EQ(store().saveCount(), 0);
}

TEST_F(SimulatedNetworkExtensionTest, StatusChangesArePostedWithTheSessionOnTheObserversQueue) {
    ne::SavedConfiguration seeded;
    seeded.serverAddress = "Vandrel";
    const auto id = store().addConfiguration(seeded);
    EXPECT_EQ(store().status(id), ne::VPNStatus::Disconnected);
    // An identifier the store has never seen reads as Invalid, whereas a saved one starts as
    // Disconnected.
    EXPECT_EQ(store().status("never-saved"), ne::VPNStatus::Invalid);

    std::vector<std::shared_ptr<ne::TunnelProviderSession>> seen;
    auto token = platform::foundation::NotificationCenter::defaultCenter().addObserver(
        ne::kVPNStatusDidChangeNotification, platform::dispatch::mainQueue(),
        [&](const platform::foundation::Notification& n) {
            seen.push_back(std::any_cast<std::shared_ptr<ne::TunnelProviderSession>>(n.object));
        });

    store().setStatus(id, ne::VPNStatus::Connecting);
    // The observer named the main queue, so the notification is delivered only when the clock
    // runs, not inside setStatus.
    EXPECT_TRUE(seen.empty());
    sim.clock().runUntilIdle();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]->status(), ne::VPNStatus::Connecting);
    // Managers are new on each load, but the session is the same object, so it can be compared by
    // pointer to tell which configuration a notification concerns.
    EXPECT_EQ(seen[0], load()[0]->connection());
    const auto manager = seen[0]->manager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->identifier(), id);
    EXPECT_EQ(manager->protocolConfiguration()->serverAddress(), "Vandrel");

    // A status change for an identifier without a configuration is still posted. Its session has
    // no manager, and observers must check for that.
    store().setStatus("not-the-apps", ne::VPNStatus::Connected);
    sim.clock().runUntilIdle();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1]->manager());
}

TEST_F(SimulatedNetworkExtensionTest, SessionRecordsStartsStopsAndMessages) {
    const auto id = store().addConfiguration({});
    auto session = load()[0]->connection();

    const ne::StartOptions options = {{"app", "a"}, {"tlsMode", "0"}};
    // The start returns an optional error, so false means that it was accepted.
    EXPECT_FALSE(session->startVPNTunnel(options));
    const Error refused("NEVPNErrorDomain", 1, "refused");
    store().setStartRefused(refused);
    EXPECT_EQ(session->startVPNTunnel({}), refused);
    session->stopVPNTunnel();
    // The refused start is recorded too: one accepted call with options and one refused call with
    // none give two entries, in call order.
    EXPECT_EQ(store().startRequests(id), (std::vector<ne::StartOptions>{options, {}}));
    EXPECT_EQ(store().stopCount(id), 1);

    int answers = 0;
    const ne::Bytes message = {'{', '}'};
    EXPECT_FALSE(session->sendProviderMessage(message, [&](std::optional<ne::Bytes>) { ++answers; }));
    EXPECT_EQ(answers, 0) << "answered inline";
    sim.clock().runUntilIdle();
    EXPECT_EQ(answers, 1);

    // A silent provider still accepts and records the message but never answers. Running every
    // remaining task, at whatever time it is due, shows that no late answer is queued: answers
    // stays at 1 while two messages are recorded.
    store().setSilentProvider(true);
    EXPECT_FALSE(session->sendProviderMessage(message, [&](std::optional<ne::Bytes>) { ++answers; }));
    sim.clock().fastForwardUntilNoTasksRemain();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(store().providerMessages(id), (std::vector<ne::Bytes>{message, message}));
}

}  // namespace
