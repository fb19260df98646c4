// The product configuration's lookup, creation and re-enabling, and the status
// observer.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/simulated/simulated_foundation.h"
#include "tests/tunnel/tunnel_fixture.h"

namespace tunnel_test {
namespace {

using ManagerPtr = std::shared_ptr<ne::TunnelProviderManager>;

// Records what `reload` hands to its callback. `calls` tells a callback that never came from one
// that came with no manager and no error.
struct Lookup {
    int calls = 0;
    ManagerPtr manager;
    std::optional<Error> error;

    // The handler captures `this`, so the Lookup must stay in place and outlive any run that may
    // still call it. A second call overwrites the manager and the error, and only `calls` shows
    // that it happened.
    tunnel::VPNManager::ReloadHandler record() {
        return [this](ManagerPtr m, std::optional<Error> e) {
            ++calls;
            manager = std::move(m);
            error = std::move(e);
        };
    }
};

using ConfigurationTest = TunnelTest;

TEST_F(ConfigurationTest, OnlyTheFirstProductConfigurationIsLookedAt) {
    const auto first = addProduct(/*enabled=*/false);
    const auto second = addProduct(/*enabled=*/false);

    Lookup lookup;
    vpn->reload("access", lookup.record());
    run();

    ASSERT_EQ(lookup.calls, 1);
    EXPECT_FALSE(lookup.error);
    ASSERT_TRUE(lookup.manager);
    EXPECT_EQ(lookup.manager->identifier(), first);
    EXPECT_TRUE(store().configuration(first)->enabled);
    EXPECT_FALSE(store().configuration(second)->enabled);
    // The single save is the re-enabling of the first configuration. The single load shows that
    // the lookup hands that configuration on without loading the store again.
    EXPECT_EQ(store().saveCount(), 1);
    EXPECT_EQ(store().loadCount(), 1);
}

TEST_F(ConfigurationTest, OtherCaseOrNoProtocolIsNotTheProductsSoASecondIsCreated) {
    // Three near misses: the name in another case, the right name without a protocol, and no
    // address at all. Matching any of them would hand on a foreign configuration instead of
    // creating the product's own.
    const auto otherCase = addConfiguration("vandrel");
    const auto noProtocol = addConfiguration("Vandrel", true, /*hasProtocol=*/false);
    const auto noAddress = addConfiguration(std::nullopt);

    Lookup lookup;
    vpn->reload("access", lookup.record());
    run();

    ASSERT_EQ(lookup.calls, 1);
    EXPECT_FALSE(lookup.error);
    const auto all = store().configurations();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].identifier, otherCase);
    EXPECT_EQ(all[1].identifier, noProtocol);
    EXPECT_EQ(all[2].identifier, noAddress);
    // The new configuration comes after the three existing ones, which keep their order and
    // identifiers.
    EXPECT_EQ(all[3].identifier, lookup.manager->identifier());
    EXPECT_EQ(all[3].serverAddress, "Vandrel");
}

// One way the bundle can, or cannot, translate the configuration's name. No `strings` leaves the
// bundle without a table, which is a different case from a table that lacks the key. `description`
// is the text expected in the saved configuration.
struct CreationCase {
    const char* name;
    std::optional<std::map<std::string, std::string>> strings;
    std::string description;
};

// GoogleTest finds this by argument lookup and prints the case's name in messages instead of its
// raw bytes.
void PrintTo(const CreationCase& c, std::ostream* os) { *os << c.name; }

class CreationTest : public TunnelTest, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(CreationTest, CreatesTheConfigurationWithExactlyTheProductValues) {
    if (const auto& strings = GetParam().strings)
        sim.foundation().bundle().setStringsTable("Localizable", platform::foundation::xmlPlistOfStrings(*strings));

    // The table has to be set before this access, because the description is saved when the
    // configuration is created.
    Outcome accessed;
    vpn->access(accessed.record());
    run();

    EXPECT_TRUE(accessed.succeededOnce());
    const auto all = store().configurations();
    ASSERT_EQ(all.size(), 1u);
    ne::SavedConfiguration expected;
    // The identifier is only known once the configuration exists, so it is copied from the result.
    // All other fields are compared with the whole structure, so one not set here must still have
    // its default value in the store.
    expected.identifier = all[0].identifier;
    expected.hasProtocol = true;
    expected.serverAddress = "Vandrel";
    expected.disconnectOnSleep = false;
    expected.enabled = true;
    expected.localizedDescription = GetParam().description;
    EXPECT_EQ(all[0], expected);
}

// The fallback is the key itself: with {"Vandrel": "Vandrel VPN"} the description is "Vandrel
// VPN", and with only {"Other": "x"} or no table it is "Vandrel". The case names become parts of
// test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Description, CreationTest,
    ::testing::Values(CreationCase{"FromTheStringsTable", std::map<std::string, std::string>{{"Vandrel", "Vandrel VPN"}},
                                   "Vandrel VPN"},
                      CreationCase{"NoEntryFallsBackToTheKey", std::map<std::string, std::string>{{"Other", "x"}},
                                   "Vandrel"},
                      CreationCase{"NoTable", std::nullopt, "Vandrel"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ConfigurationTest, DisabledConfigurationIsLeftAloneByStopAndReEnabledByAccess) {
    const auto id = addProduct(/*enabled=*/false);

    Outcome stopped;
    vpn->stop(stopped.record());
    run();
    // Stopping with a disabled configuration ends quietly: the completion is not called, nothing
    // is saved or stopped, and no line is logged. This differs from a missing configuration, which
    // does log.
    EXPECT_EQ(stopped.calls, 0);
    EXPECT_FALSE(store().configuration(id)->enabled);
    EXPECT_EQ(store().saveCount(), 0);
    EXPECT_EQ(store().stopCount(id), 0);
    EXPECT_TRUE(sim.foundation().logLines().empty());

    Outcome accessed;
    vpn->access(accessed.record());
    run();
    EXPECT_TRUE(accessed.succeededOnce());
    EXPECT_TRUE(store().configuration(id)->enabled);
    // Access repairs the existing configuration with one save and does not add a second one.
    EXPECT_EQ(store().configurations().size(), 1u);
    EXPECT_EQ(store().saveCount(), 1);
}

// Wraps one command with fixed arguments, so the same test body can run commands whose signatures
// differ.
struct SilentCommand {
    const char* name;
    std::function<void(tunnel::VPNManager&, tunnel::VPNManager::Completion)> call;
};

void PrintTo(const SilentCommand& c, std::ostream* os) { *os << c.name; }

class SilentCommandTest : public TunnelTest, public ::testing::WithParamInterface<SilentCommand> {};

TEST_P(SilentCommandTest, WithoutTheConfigurationLogsOnceAndNeverCompletes) {
    // The bundle identifier turns up as the error's domain in the log line expected below.
    sim.foundation().bundle().setInfoStrings({{"CFBundleIdentifier", "com.vandrel.app"}});
    Outcome outcome;
    GetParam().call(*vpn, outcome.record());
    // Virtual time runs until no task is left, so a completion put off by a delay would be seen as
    // well. Only then does a count of zero mean that it never comes.
    sim.clock().fastForwardUntilNoTasksRemain();

    EXPECT_EQ(outcome.calls, 0);
    EXPECT_TRUE(store().configurations().empty());
    EXPECT_EQ(sim.foundation().logLines(),
              std::vector<std::string>{"[vpn] reload init Error Domain=com.vandrel.app Code=0 \"(null)\""});
}

// These commands must not create a configuration when there is none, unlike `access` and `start`,
// which do.
INSTANTIATE_TEST_SUITE_P(
    NonEnabling, SilentCommandTest,
    ::testing::Values(
        SilentCommand{"stop", [](tunnel::VPNManager& v, auto done) { v.stop(done); }},
        SilentCommand{"sethive",
                      [](tunnel::VPNManager& v, auto done) {
                          v.setHive("1.2.3.4", "1", "h", "tls", "1", "2", "on", done);
                      }},
        SilentCommand{"settoken", [](tunnel::VPNManager& v, auto done) { v.setToken("a", "u", "t", "d", "v", done); }},
        SilentCommand{"setforce", [](tunnel::VPNManager& v, auto done) { v.setForce("1", done); }},
        SilentCommand{"setrule", [](tunnel::VPNManager& v, auto done) { v.setRule(".*", done); }}),
    [](const auto& p) { return std::string(p.param.name); });

// Without a bundle identifier the domain is left empty and the rest of the line stays the same.
// The callback is still not called.
TEST_F(ConfigurationTest, LogLineHasAnEmptyDomainWhenTheBundleHasNoIdentifier) {
    Lookup lookup;
    vpn->reload("stop", lookup.record());
    run();
    EXPECT_EQ(lookup.calls, 0);
    EXPECT_EQ(sim.foundation().logLines(), std::vector<std::string>{"[vpn] reload init Error Domain= Code=0 \"(null)\""});
}

TEST_F(ConfigurationTest, FirstAccessCreatesTheConfigurationAndInstallsTheObserverOnce) {
    EXPECT_FALSE(vpn->statusChangeObserver());
    bool reported = true;
    // `status` answers before it returns, with no `run()` in between. `reported` starts as true,
    // so reading false proves that the callback ran.
    vpn->status([&](bool connected) { reported = connected; });
    EXPECT_FALSE(reported);

    Outcome first;
    vpn->access(first.record());
    run();
    EXPECT_TRUE(first.succeededOnce());
    EXPECT_EQ(store().configurations().size(), 1u);
    EXPECT_TRUE(vpn->statusChangeObserver());
    EXPECT_FALSE(vpn->connected());

    // The second access must find the observer in place. The same token shows that it was not
    // replaced, and the count of one, taken from the notification center, would also reveal an
    // extra registration whose token had been lost.
    const auto token = vpn->statusChangeObserver();
    Outcome second;
    vpn->access(second.record());
    run();
    EXPECT_TRUE(second.succeededOnce());
    EXPECT_EQ(vpn->statusChangeObserver(), token);
    EXPECT_EQ(platform::foundation::NotificationCenter::defaultCenter().observerCount(
                  ne::kVPNStatusDidChangeNotification),
              1u);
    EXPECT_EQ(store().configurations().size(), 1u);
}

TEST_F(ConfigurationTest, ObserverKeepsTheManagerAlive) {
    Outcome accessed;
    vpn->access(accessed.record());
    run();
    // After the reset the fixture no longer holds the manager, so the weak pointer can only stay
    // valid through another owner, here the installed observer.
    std::weak_ptr<tunnel::VPNManager> weak = vpn;
    vpn.reset();
    EXPECT_FALSE(weak.expired());
}

TEST_F(ConfigurationTest, AccessReportsTheTunnelsStatus) {
    connect();
    bool reported = false;
    vpn->status([&](bool connected) { reported = connected; });
    EXPECT_TRUE(reported);
}

// The first start saves a new configuration; without the status observer it is
// looked up again before the tunnel starts, with it the start goes ahead at once.
struct FirstStart {
    // `observerFirst` installs the observer before the start. `loadsForTheStart` counts only the
    // loads made by the start itself.
    const char* name;
    bool observerFirst;
    int loadsForTheStart;
};

class FirstStartTest : public TunnelTest, public ::testing::WithParamInterface<FirstStart> {};

TEST_P(FirstStartTest, SavesAConfigurationAndStartsTheTunnelOnIt) {
    if (GetParam().observerFirst) vpn->statusChangeObserverInit();
    storeRequiredValues();  // no configuration yet: stored, not sent
    // The baseline is taken after the values are stored, so loads made while storing them are not
    // counted as the start's own.
    const int loadsBefore = store().loadCount();

    Outcome started;
    vpn->start(std::nullopt, started.record());
    run();

    EXPECT_TRUE(started.succeededOnce());
    const auto all = store().configurations();
    ASSERT_EQ(all.size(), 1u);
    // With a baseline of n, the start ends at n + 2 without the observer, one load to find nothing
    // and one after the save, and at n + 1 with it.
    EXPECT_EQ(store().loadCount(), loadsBefore + GetParam().loadsForTheStart);
    EXPECT_EQ(store().saveCount(), 1);
    EXPECT_EQ(store().startRequests(all[0].identifier).size(), 1u);
    // The observer is in place afterwards in both cases, whether it was installed beforehand or by
    // the start.
    EXPECT_TRUE(vpn->statusChangeObserver());
}

INSTANTIATE_TEST_SUITE_P(Configuration, FirstStartTest,
                         ::testing::Values(FirstStart{"WithoutTheObserverLooksItUpAgain", false, 2},
                                           FirstStart{"WithTheObserverGoesAheadAtOnce", true, 1}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ConfigurationTest, LookupErrorsArePassedThrough) {
    const Error loadError("NEVPNErrorDomain", 5, "load failed");
    const Error saveError("NEVPNErrorDomain", 4, "save failed");

    store().setLoadFails(loadError);
    Lookup failedLoad;
    vpn->reload("access", failedLoad.record());
    run();
    EXPECT_EQ(failedLoad.calls, 1);
    // A failed load must not be taken for an empty store: no manager is handed on, only the
    // store's error.
    EXPECT_FALSE(failedLoad.manager);
    EXPECT_EQ(failedLoad.error, loadError);
    // Cleared so that the errors below can come only from the save.
    store().setLoadFails(std::nullopt);

    // A new configuration whose save fails: handed on with the error, no observer.
    store().setSaveFails(saveError);
    Outcome created;
    vpn->access(created.record());
    run();
    EXPECT_EQ(created.calls, 1);
    EXPECT_EQ(created.error, saveError);
    EXPECT_FALSE(vpn->statusChangeObserver());
    // The failed save leaves the store empty, so the product added next is the only configuration
    // the lookup can find.
    EXPECT_TRUE(store().configurations().empty());

    // A re-enabled configuration whose save fails: the same manager, with the error.
    const auto id = addProduct(/*enabled=*/false);
    Lookup reEnabled;
    vpn->reload("start", reEnabled.record());
    run();
    EXPECT_EQ(reEnabled.calls, 1);
    ASSERT_TRUE(reEnabled.manager);
    EXPECT_EQ(reEnabled.manager->identifier(), id);
    EXPECT_EQ(reEnabled.error, saveError);
    // The caller gets the manager, but the store still has the configuration disabled because the
    // change was never saved.
    EXPECT_FALSE(store().configuration(id)->enabled);
}

TEST_F(ConfigurationTest, FailedAccessKeepsConnected) {
    connect();
    // The tunnel itself is untouched and only the lookup fails, so the error must not be read as a
    // lost connection.
    store().setLoadFails(Error("NEVPNErrorDomain", 5));
    Outcome accessed;
    vpn->access(accessed.record());
    run();
    EXPECT_EQ(accessed.calls, 1);
    EXPECT_TRUE(accessed.error);
    EXPECT_TRUE(vpn->connected());
}

TEST_F(ConfigurationTest, LeavingConnectedLooksUpOnceAndReEnablesTheConfiguration) {
    const auto id = connect();
    const int loadsBefore = store().loadCount();
    // Changed directly in the store, after the baseline, so the manager learns of it only through
    // its next lookup.
    store().setEnabled(id, false);  // the user switched it off in the system settings

    store().setStatus(id, ne::VPNStatus::Disconnecting);
    run();
    EXPECT_FALSE(vpn->connected());
    // Leaving Connected triggers one lookup, and that lookup re-enables the configuration just as
    // an explicit `reload` for access does.
    EXPECT_EQ(store().loadCount(), loadsBefore + 1);
    EXPECT_TRUE(store().configuration(id)->enabled);

    store().setStatus(id, ne::VPNStatus::Disconnected);
    run();
    EXPECT_FALSE(vpn->connected());
    // The manager already counted as not connected, so going on from Disconnecting to Disconnected
    // is no second departure and causes no lookup.
    EXPECT_EQ(store().loadCount(), loadsBefore + 1);

    store().setStatus(id, ne::VPNStatus::Connected);
    run();
    EXPECT_TRUE(vpn->connected());
    // Returning to Connected only sets the flag. Over the three changes the load count rises by
    // one in total.
    EXPECT_EQ(store().loadCount(), loadsBefore + 1);
}

// The observer takes `connected` from the notification itself: it reads false as
// soon as the tunnel leaves the connected status, while the lookup that follows is
// still out.
class LeavingConnectedTest : public TunnelTest, public ::testing::WithParamInterface<ne::VPNStatus> {};

TEST_P(LeavingConnectedTest, ConnectedIsFalseBeforeTheLookupCompletes) {
    const auto id = connect();
    const int loadsBefore = store().loadCount();
    // Holding the loads keeps the lookup pending, which makes the moment between the notification
    // and the lookup's result observable.
    store().setHoldLoads(true);

    store().setStatus(id, GetParam());
    run();
    EXPECT_FALSE(vpn->connected());
    bool reported = true;
    vpn->status([&](bool connected) { reported = connected; });
    EXPECT_FALSE(reported);
    // The store counts a held load only once it is released, so the count stays at the baseline
    // here and reaches one more below.
    EXPECT_EQ(store().loadCount(), loadsBefore);

    store().setHoldLoads(false);
    run();
    EXPECT_EQ(store().loadCount(), loadsBefore + 1);
    EXPECT_FALSE(vpn->connected());
}

// Covers the statuses other than Connected. Each test is named after the status's numeric value.
INSTANTIATE_TEST_SUITE_P(EveryOtherStatus, LeavingConnectedTest,
                         ::testing::Values(ne::VPNStatus::Invalid, ne::VPNStatus::Disconnected,
                                           ne::VPNStatus::Connecting, ne::VPNStatus::Reasserting,
                                           ne::VPNStatus::Disconnecting),
                         [](const auto& p) { return "Status" + std::to_string(static_cast<int>(p.param)); });

TEST_F(ConfigurationTest, NotificationsAboutOtherConfigurationsAreIgnored) {
    const auto other = addConfiguration("Other VPN");
    const auto id = connect();
    const int loadsBefore = store().loadCount();

    // Three senders that must not match: another saved configuration, an identifier that is not in
    // the store, and a notification whose object is the number 42. Acting on any of them would
    // clear `connected` or add a load.
    store().setStatus(other, ne::VPNStatus::Disconnected);
    store().setStatus("not-saved", ne::VPNStatus::Disconnected);
    platform::foundation::NotificationCenter::defaultCenter().post({ne::kVPNStatusDidChangeNotification, 42});
    run();

    EXPECT_TRUE(vpn->connected());
    EXPECT_EQ(store().loadCount(), loadsBefore);
    EXPECT_EQ(store().status(id), ne::VPNStatus::Connected);
}

}  // namespace
}  // namespace tunnel_test
