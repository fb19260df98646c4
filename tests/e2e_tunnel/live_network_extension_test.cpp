// What only the live network extension does: the store as a file that processes
// share, and the tunnel as a provider process on a framed link, with the reference
// provider and with providers that break the link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/network_extension/live/preferences_store.h"
#include "platform/network_extension/live/provider_link.h"
#include "platform/network_extension/live/vpn_error.h"
#include "tests/e2e_tunnel/eventually.h"
#include "tests/e2e_tunnel/live_extension_system.h"

namespace ne = platform::network_extension;
namespace fs = std::filesystem;
using e2e_tunnel::eventually;
using e2e_tunnel::LiveExtensionSystem;
using nlohmann::json;
using platform::foundation::Error;
using ManagerPtr = std::shared_ptr<ne::TunnelProviderManager>;
using SessionPtr = std::shared_ptr<ne::TunnelProviderSession>;
using ::testing::AnyOf;

namespace {

ne::Bytes bytes(const std::string& text) { return ne::Bytes(text.begin(), text.end()); }

// True when this process has no child left, running or waiting to be reaped.
bool noChildren() {
    // WNOWAIT leaves an exited child waitable, so this probe never does the reaping it is meant to
    // observe. With WNOHANG a child that still runs gives 0 at once; -1 with ECHILD comes back
    // only when there is no child at all.
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// What a completion hands over; shared with it, so one that comes late harms nothing.
template <typename T>
struct Outcome {
    std::mutex mutex;
    std::atomic<int> calls = 0;
    T value{};

    void set(T v) {
        std::lock_guard lock(mutex);
        value = std::move(v);
        // Raised after the value is stored, so a waiter that sees calls above zero gets the
        // completed value from get(), not the default one.
        ++calls;
    }
    T get() {
        std::lock_guard lock(mutex);
        return value;
    }
};

// The statuses observers are told of, read when each notification arrives.
class StatusLog {
public:
    // The observer captures the record and not the log itself, so a notification still queued when
    // the log is destroyed has a live record to write to.
    explicit StatusLog(LiveExtensionSystem& system)
        : record_(std::make_shared<Record>()),
          token_(platform::foundation::NotificationCenter::defaultCenter().addObserver(
              ne::kVPNStatusDidChangeNotification, system.dispatch().makeSerialQueue("status-log"),
              [record = record_](const platform::foundation::Notification& n) {
                  // The pointer form of any_cast gives null for another type instead of throwing,
                  // so notifications about other objects are passed over.
                  const auto* session = std::any_cast<SessionPtr>(&n.object);
                  if (!session || !*session) return;
                  std::lock_guard lock(record->mutex);
                  record->seen.emplace_back(*session, (*session)->status());
              })) {}

    // Searches from the newest entry back, so it gives the latest status seen for this very
    // session object. Before the first one it gives nullopt, which equals no status, so polling on
    // the result simply goes on.
    std::optional<ne::VPNStatus> last(const SessionPtr& session) const {
        std::lock_guard lock(record_->mutex);
        for (auto it = record_->seen.rbegin(); it != record_->seen.rend(); ++it)
            if (it->first == session) return it->second;
        return std::nullopt;
    }

private:
    struct Record {
        std::mutex mutex;
        std::vector<std::pair<SessionPtr, ne::VPNStatus>> seen;
    };
    // Declared before token_, because the initializer of token_ copies this pointer into the
    // observer.
    std::shared_ptr<Record> record_;
    std::shared_ptr<platform::foundation::ObserverToken> token_;
};

// The helpers turn the asynchronous manager calls into blocking ones and keep no state. Each test
// creates its own LiveExtensionSystem, and must do so before it uses them, since managers work on
// the installed platform.
class LiveNetworkExtensionTest : public ::testing::Test {
protected:
    static std::optional<Error> save(const ManagerPtr& manager) {
        auto outcome = std::make_shared<Outcome<std::optional<Error>>>();
        manager->saveToPreferences([outcome](std::optional<Error> e) { outcome->set(std::move(e)); });
        // After a timeout the test is marked failed, but get() still returns an empty optional,
        // which a caller reads as a save without error.
        EXPECT_TRUE(eventually([&] { return outcome->calls > 0; }));
        return outcome->get();
    }

    // Returns the error of the load and, when `loaded` is given, replaces its content with the
    // managers. A test that only wants the error passes nothing.
    static std::optional<Error> loadError(std::vector<ManagerPtr>* loaded = nullptr) {
        using Result = std::pair<std::vector<ManagerPtr>, std::optional<Error>>;
        auto outcome = std::make_shared<Outcome<Result>>();
        ne::TunnelProviderManager::loadAllFromPreferences(
            [outcome](std::vector<ManagerPtr> managers, std::optional<Error> e) {
                outcome->set({std::move(managers), std::move(e)});
            });
        EXPECT_TRUE(eventually([&] { return outcome->calls > 0; }));
        auto [managers, error] = outcome->get();
        if (loaded) *loaded = std::move(managers);
        return error;
    }

    // Gives an enabled manager that is already in the store, which is what a start requires. A
    // failed save is recorded, and the manager is returned all the same.
    static ManagerPtr savedConfiguration() {
        auto protocol = std::make_shared<ne::TunnelProviderProtocol>();
        protocol->setServerAddress("Vandrel");
        auto manager = ne::TunnelProviderManager::create();
        manager->setProtocolConfiguration(protocol);
        manager->setEnabled(true);
        manager->setLocalizedDescription("Vandrel");
        EXPECT_FALSE(save(manager));
        return manager;
    }

    static bool becomes(const SessionPtr& session, ne::VPNStatus status,
                        std::chrono::milliseconds timeout = e2e_tunnel::kDeadline) {
        return eventually([&] { return session->status() == status; }, timeout);
    }

    static void expectVpnError(const std::optional<Error>& error, ne::VPNErrorCode code) {
        // Guards the dereferences below. A fatal assertion leaves only this helper, so the calling
        // test continues after it.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), ne::kVPNErrorDomain);
        EXPECT_EQ(error->code(), static_cast<int>(code)) << error->localizedDescription();
    }
};

// Follows one tunnel from a refused message through start, answer and stop to the reaped process.
// Each status is checked twice: on the session itself and in what observers were told.
TEST_F(LiveNetworkExtensionTest, ProviderRunsThroughItsStatusesAnswersAndIsReapedAfterTheStop) {
    LiveExtensionSystem system;
    StatusLog log(system);
    const auto session = savedConfiguration()->connection();
    // Counts completions of messages that were refused with an error. It is read at the very end,
    // so that a completion that came late would still be noticed.
    auto stray = std::make_shared<std::atomic<int>>(0);
    expectVpnError(session->sendProviderMessage(bytes("{}"), [stray](auto) { ++*stray; }),
                   ne::VPNErrorCode::ConnectionFailed);

    ASSERT_FALSE(session->startVPNTunnel({{"ip", "192.0.2.1"}, {"token", "s3cret"}}));
    // The provider may report itself before this line runs, so both statuses are right here. The
    // same holds for the pair after the stop.
    EXPECT_THAT(session->status(), AnyOf(ne::VPNStatus::Connecting, ne::VPNStatus::Connected));
    ASSERT_TRUE(becomes(session, ne::VPNStatus::Connected));
    // Notifications arrive on a queue of their own and can lag behind status(), so the log is
    // polled as well.
    EXPECT_TRUE(eventually([&] { return log.last(session) == ne::VPNStatus::Connected; }));
    const auto starts = system.root().journalOf("start");
    ASSERT_EQ(starts.size(), 1u);
    // The provider got the real token, but its journal shows a mask in its place.
    EXPECT_EQ(starts[0]["args"], (json{{"ip", "192.0.2.1"}, {"token", "********"}}));

    auto answer = std::make_shared<Outcome<std::optional<ne::Bytes>>>();
    ASSERT_FALSE(session->sendProviderMessage(bytes(R"({"cmd": "setforce", "state":"1"})"),
                                              [answer](std::optional<ne::Bytes> a) { answer->set(std::move(a)); }));
    ASSERT_TRUE(eventually([&] { return answer->calls > 0; }));
    const auto body = answer->get();
    ASSERT_TRUE(body);
    EXPECT_EQ(json::parse(body->begin(), body->end()), (json{{"ok", true}}));
    EXPECT_EQ(system.root().journalOf("setforce").at(0)["args"], (json{{"state", "1"}}));

    session->stopVPNTunnel();
    EXPECT_THAT(session->status(), AnyOf(ne::VPNStatus::Disconnecting, ne::VPNStatus::Disconnected));
    // Messages are refused as soon as the stop is asked for, whether or not the provider has
    // already gone.
    expectVpnError(session->sendProviderMessage(bytes("{}"), [stray](auto) { ++*stray; }),
                   ne::VPNErrorCode::ConnectionFailed);
    ASSERT_TRUE(becomes(session, ne::VPNStatus::Disconnected));
    EXPECT_TRUE(eventually([&] { return log.last(session) == ne::VPNStatus::Disconnected; }));
    EXPECT_EQ(system.root().journalOf("stop").at(0)["args"], json::object());
    EXPECT_TRUE(eventually(noChildren)) << "the provider was not reaped";
    EXPECT_EQ(*stray, 0);
}

// Each case takes away one condition of a start and expects the error code that belongs to it, an
// unchanged status and no provider process.
TEST_F(LiveNetworkExtensionTest, StartIsRefusedUnlessTheStoreAndTheBundleAllowIt) {
    struct Case {
        const char* name;
        bool withProvider;
        bool save;
        std::function<void(const e2e_tunnel::TemporaryRoot&)> edit;
        ne::VPNErrorCode expected;
    };
    const auto disable = [](const e2e_tunnel::TemporaryRoot& root) {
        auto store = root.store();
        // Only the file changes; the manager in memory still says enabled. The refusal therefore
        // shows that a start consults the store and not just the object.
        store["configurations"][0]["enabled"] = false;
        e2e_tunnel::TemporaryRoot::writeFile(root.storePath(), store.dump());
    };
    const auto damage = [](const e2e_tunnel::TemporaryRoot& root) {
        // The array and the object are never closed, so the file cannot be parsed as JSON.
        e2e_tunnel::TemporaryRoot::writeFile(root.storePath(), "{\"configurations\": [");
    };
    const Case cases[] = {
        {"never saved", true, false, nullptr, ne::VPNErrorCode::ConfigurationInvalid},
        {"disabled in the store by hand", true, true, disable, ne::VPNErrorCode::ConfigurationDisabled},
        {"no provider in the bundle", false, true, nullptr, ne::VPNErrorCode::ConnectionFailed},
        {"store damaged", true, true, damage, ne::VPNErrorCode::ConfigurationReadWriteFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so that no store or journal carries over. It is declared
        // before the manager and the session, which are therefore released first.
        LiveExtensionSystem system(c.withProvider ? std::optional(LiveExtensionSystem::referenceProvider())
                                                  : std::nullopt);
        ManagerPtr manager;
        if (c.save) {
            manager = savedConfiguration();
        } else {
            manager = ne::TunnelProviderManager::create();
            // Enabled on purpose, so that the missing save is the only reason left to refuse the
            // start.
            manager->setEnabled(true);
        }
        if (c.edit) c.edit(system.root());
        const auto session = manager->connection();
        // The status to keep differs between cases, for example Invalid for a manager that was
        // never saved, so it is read here and not written out as a constant.
        const auto before = session->status();

        expectVpnError(session->startVPNTunnel({{"ip", "192.0.2.1"}}), c.expected);
        EXPECT_EQ(session->status(), before);
        EXPECT_TRUE(system.root().journal().empty()) << "a provider ran";
        EXPECT_TRUE(noChildren());
    }
}

// Two runtimes add configurations to one file at the same time. If one of them wrote back a list
// read before the other's save, an identifier would be missing at the end.
TEST_F(LiveNetworkExtensionTest, SavesFromTwoRuntimesOnOneStoreAreAllKept) {
    LiveExtensionSystem system;
    // Another process of the product: its own runtime, queue and lock on the same file.
    auto other = std::make_shared<ne::LiveNetworkExtension>(system.root().storePath());
    constexpr int kEach = 12;
    auto done = std::make_shared<std::atomic<int>>(0);
    auto failed = std::make_shared<std::atomic<int>>(0);
    std::vector<std::string> identifiers;
    for (int i = 0; i < kEach; ++i) {
        // Alternates between the runtimes, so their saves overlap: 12 rounds with 2 runtimes make
        // 24 saves, none of which waits for another.
        for (ne::Runtime* runtime : std::vector<ne::Runtime*>{&system.extension(), other.get()}) {
            // Built with the runtime's own identifier and saved through that runtime, because the
            // usual manager calls would go to the installed platform alone.
            auto manager = std::make_shared<ne::TunnelProviderManager>(runtime->newIdentifier());
            manager->setEnabled(true);
            identifiers.push_back(manager->identifier());
            runtime->save(manager, [done, failed](std::optional<Error> e) {
                // Counted before `done` rises, so once `done` reaches 24 the number of failures is
                // final.
                if (e) ++*failed;
                ++*done;
            });
        }
    }
    ASSERT_TRUE(eventually([&] { return *done == 2 * kEach; }));
    EXPECT_EQ(*failed, 0);

    // A third store object reads the file itself, independent of what either runtime may remember.
    const auto loaded = ne::PreferencesStore(system.root().storePath()).load();
    ASSERT_FALSE(loaded.error);
    std::vector<std::string> stored;
    for (const auto& c : loaded.configurations) stored.push_back(c.identifier);
    // The order depends on how the saves interleaved, so it is left open; a lost or doubled
    // identifier still fails.
    EXPECT_THAT(stored, ::testing::UnorderedElementsAreArray(identifiers));
}

TEST_F(LiveNetworkExtensionTest, ADamagedStoreIsNeitherReadNorOverwritten) {
    LiveExtensionSystem system;
    const std::string damaged = "{\"configurations\": [{\"identifier\": ";
    e2e_tunnel::TemporaryRoot::writeFile(system.root().storePath(), damaged);

    expectVpnError(loadError(), ne::VPNErrorCode::ConfigurationReadWriteFailed);
    auto manager = ne::TunnelProviderManager::create();
    expectVpnError(save(manager), ne::VPNErrorCode::ConfigurationReadWriteFailed);
    // Compared as text: the failed save must leave even the broken content as it was, so that it
    // can still be repaired by hand.
    EXPECT_EQ(e2e_tunnel::TemporaryRoot::readFile(system.root().storePath()), damaged);
}

TEST_F(LiveNetworkExtensionTest, WhatASaveDoesNotKnowSurvivesIt) {
    LiveExtensionSystem system;
    // The first entry has no identifier and the second has a key, \"comment\", that managers do
    // not expose. A save that rebuilt the file from managers alone would lose both.
    e2e_tunnel::TemporaryRoot::writeFile(system.root().storePath(), R"({"configurations": [
        {"note": "not a configuration"},
        {"identifier": "A-1", "enabled": false, "comment": "mine",
         "protocol": {"serverAddress": "Vandrel", "disconnectOnSleep": false}}]})");

    std::vector<ManagerPtr> loaded;
    ASSERT_FALSE(loadError(&loaded));
    // The entry without an identifier is skipped by the load, yet it must still be first in the
    // file after the save.
    ASSERT_EQ(loaded.size(), 1u);
    loaded[0]->setEnabled(true);
    ASSERT_FALSE(save(loaded[0]));

    const auto store = system.root().store();
    ASSERT_EQ(store["configurations"].size(), 2u);
    EXPECT_EQ(store["configurations"][0], (json{{"note", "not a configuration"}}));
    EXPECT_EQ(store["configurations"][1]["comment"], "mine");
    EXPECT_EQ(store["configurations"][1]["enabled"], true);
    // The new store went in by rename: no temporary file is left beside it.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(fs::path(system.root().storePath()).parent_path()))
        files.push_back(entry.path().filename().string());
    EXPECT_THAT(files, ::testing::UnorderedElementsAre("com.vandrel.vpn-configurations.json",
                                                       "com.vandrel.vpn-configurations.json.lock"));
}

// Runs once for each kind of bad frame. The host side must end the tunnel, reap the provider and
// be able to start again on the same session.
TEST_F(LiveNetworkExtensionTest, AFrameThatBreaksTheLinkEndsTheTunnelWithoutHarm) {
    for (const char* rogue : {"oversize", "garbage"}) {
        SCOPED_TRACE(rogue);
        LiveExtensionSystem system(LiveExtensionSystem::rogueProvider());
        const auto session = savedConfiguration()->connection();
        ASSERT_FALSE(session->startVPNTunnel({{"rogue", rogue}}));
        ASSERT_TRUE(becomes(session, ne::VPNStatus::Connected));

        auto answers = std::make_shared<std::atomic<int>>(0);
        // Sending succeeds, since no error is returned, but the link breaks before a valid answer
        // arrives. The completion is then dropped, which the count of 0 shows below.
        ASSERT_FALSE(session->sendProviderMessage(bytes(R"({"cmd": "setrule", "rules":"x"})"),
                                                  [answers](auto) { ++*answers; }));
        // The link closes, the provider sees its end and exits, and is reaped.
        ASSERT_TRUE(becomes(session, ne::VPNStatus::Disconnected));
        EXPECT_TRUE(eventually(noChildren));
        EXPECT_EQ(*answers, 0);

        // The connection is as good as new.
        ASSERT_FALSE(session->startVPNTunnel({{"rogue", "none"}}));
        EXPECT_TRUE(becomes(session, ne::VPNStatus::Connected));
    }
}

// Measures how a stop escalates: the \"deaf\" provider lasts at least one grace period, the
// \"stubborn\" one at least two, because it outlives the first signal too.
TEST_F(LiveNetworkExtensionTest, AProviderThatIgnoresTheStopIsEndedAfterItsGrace) {
    using std::chrono::steady_clock;
    const auto grace = ne::ProviderLink::kEndGrace;
    struct Case {
        const char* rogue;
        steady_clock::duration earliest;  // SIGTERM, or SIGKILL after it
    };
    for (const Case& c : {Case{"deaf", grace}, Case{"stubborn", 2 * grace}}) {
        SCOPED_TRACE(c.rogue);
        LiveExtensionSystem system(LiveExtensionSystem::rogueProvider());
        const auto session = savedConfiguration()->connection();
        ASSERT_FALSE(session->startVPNTunnel({{"rogue", c.rogue}}));
        ASSERT_TRUE(becomes(session, ne::VPNStatus::Connected));

        // Taken before the stop, and compared after the status was seen, so the measured time can
        // only be too long. That keeps the lower bound reliable on a slow machine.
        const auto stopped = steady_clock::now();
        session->stopVPNTunnel();
        // The wait covers both grace periods plus the usual deadline, for the default one could
        // run out before the second signal.
        ASSERT_TRUE(becomes(session, ne::VPNStatus::Disconnected, 2 * grace + e2e_tunnel::kDeadline));
        EXPECT_GE(steady_clock::now() - stopped, c.earliest);
        EXPECT_TRUE(eventually(noChildren));
    }
}

}  // namespace
