// The contract of the network extension seam (network_extension.h) that both
// implementations keep, run against the simulated one and the live one.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/simulated/simulated_platform.h"
#include "tests/e2e_tunnel/eventually.h"
#include "tests/e2e_tunnel/live_extension_system.h"

namespace ne = platform::network_extension;
using platform::foundation::Error;
using ManagerPtr = std::shared_ptr<ne::TunnelProviderManager>;

namespace {

// One implementation, installed for the test.
class Backend {
public:
    virtual ~Backend() = default;
    // Lets the implementation work until `done` holds; false when it never does.
    virtual bool settle(const std::function<bool()>& done) = 0;
};

class SimulatedBackend : public Backend {
public:
    // Runs the simulated clock until nothing is pending and then asks once. Waiting in real time
    // would gain nothing, as the work advances with this clock.
    bool settle(const std::function<bool()>& done) override {
        sim_.clock().runUntilIdle();
        return done();
    }

private:
    platform::SimulatedPlatform sim_;
};

class LiveBackend : public Backend {
public:
    // The live work goes on in other threads and processes, so the condition is polled until it
    // holds or the deadline passes.
    bool settle(const std::function<bool()>& done) override { return e2e_tunnel::eventually(done); }

private:
    e2e_tunnel::LiveExtensionSystem system_;
};

struct Implementation {
    const char* name;
    // A plain function pointer, so the factories must be lambdas without captures. The backend is
    // made when a test begins, not when the parameters are listed.
    std::unique_ptr<Backend> (*make)();
};

// Runs each test body once per implementation. The helpers start a manager call, let the backend
// settle and return the result, so the tests read as if the calls were synchronous.
class NetworkExtensionContract : public ::testing::TestWithParam<Implementation> {
protected:
    // What a completion hands over; shared with it, so one that comes late harms nothing.
    // A completion is inline when it runs on the calling thread before the call returns
    // (the live store may well complete on its own thread before then).
    template <typename T>
    struct Outcome {
        std::mutex mutex;
        std::atomic<int> calls = 0;
        // True from the start, because a completion may run before the call returns; awaitOnce
        // clears it as soon as it has.
        std::atomic<bool> inCall = true;
        std::atomic<bool> ranInline = false;
        // Taken when the outcome is constructed, so it has to be made on the thread that then
        // makes the call.
        const std::thread::id caller = std::this_thread::get_id();
        T value{};

        void completed(T completion) {
            // Both conditions are needed. The thread alone would also blame a simulated completion
            // that settle() runs later on the test thread, and inCall alone would blame a live one
            // that finished early on another thread.
            ranInline = inCall && std::this_thread::get_id() == caller;
            std::lock_guard lock(mutex);
            value = std::move(completion);
            ++calls;
        }
    };

    // The call has returned: the completion, not inline, and only once.
    template <typename T>
    T awaitOnce(Outcome<T>& outcome) {
        // Has to come before settle(), otherwise completions that run on this thread while
        // settling would count as inline.
        outcome.inCall = false;
        EXPECT_FALSE(outcome.ranInline) << "completed inline";
        EXPECT_TRUE(backend->settle([&] { return outcome.calls > 0; }));
        // Sees a second completion only if it has arrived by now; one that comes later goes
        // unnoticed but still finds a live outcome.
        EXPECT_EQ(outcome.calls, 1);
        std::lock_guard lock(outcome.mutex);
        return outcome.value;
    }

    std::vector<ManagerPtr> load() {
        auto outcome = std::make_shared<Outcome<std::vector<ManagerPtr>>>();
        ne::TunnelProviderManager::loadAllFromPreferences([outcome](std::vector<ManagerPtr> managers,
                                                                    std::optional<Error> e) {
            // The message is evaluated only when the expectation fails, that is, when there is an
            // error to dereference.
            EXPECT_FALSE(e) << e->description();
            outcome->completed(std::move(managers));
        });
        return awaitOnce(*outcome);
    }

    std::optional<Error> save(const ManagerPtr& manager) {
        auto outcome = std::make_shared<Outcome<std::optional<Error>>>();
        manager->saveToPreferences([outcome](std::optional<Error> e) { outcome->completed(std::move(e)); });
        return awaitOnce(*outcome);
    }

    // Without a server address the manager gets no protocol at all, not an empty one. Nothing is
    // saved here, so a test can look at the state before the first save.
    static ManagerPtr configuration(std::optional<std::string> serverAddress, bool enabled,
                                    std::optional<std::string> description = std::nullopt) {
        auto manager = ne::TunnelProviderManager::create();
        if (serverAddress) {
            auto protocol = std::make_shared<ne::TunnelProviderProtocol>();
            protocol->setServerAddress(serverAddress);
            protocol->setDisconnectOnSleep(true);
            manager->setProtocolConfiguration(protocol);
        }
        manager->setEnabled(enabled);
        manager->setLocalizedDescription(std::move(description));
        return manager;
    }

    // Made while the fixture is constructed, before the test body runs, so the platform is
    // installed when the first manager is created.
    std::unique_ptr<Backend> backend = GetParam().make();
};

// One configuration has every value set and the other has neither protocol nor description, so the
// test also shows that what is absent stays absent and does not come back as an empty value.
TEST_P(NetworkExtensionContract, SavedConfigurationsComeBackAsNewManagersInTheirOrder) {
    const auto work = configuration("Vandrel", false, "Work");
    const auto bare = configuration(std::nullopt, true);
    ASSERT_FALSE(save(work));
    ASSERT_FALSE(save(bare));

    const auto first = load();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]->identifier(), work->identifier());
    ASSERT_TRUE(first[0]->protocolConfiguration());
    EXPECT_EQ(first[0]->protocolConfiguration()->serverAddress(), "Vandrel");
    EXPECT_TRUE(first[0]->protocolConfiguration()->disconnectOnSleep());
    EXPECT_FALSE(first[0]->isEnabled());
    EXPECT_EQ(first[0]->localizedDescription(), "Work");
    EXPECT_EQ(first[1]->identifier(), bare->identifier());
    EXPECT_FALSE(first[1]->protocolConfiguration());
    EXPECT_TRUE(first[1]->isEnabled());
    EXPECT_FALSE(first[1]->localizedDescription());

    // Changes only this loaded object. The next load must give another object that still has the
    // stored value, so managers are copies and not views of the store.
    first[0]->setEnabled(true);  // not saved
    const auto second = load();
    EXPECT_NE(second[0], first[0]);
    EXPECT_FALSE(second[0]->isEnabled());
}

// Changes the first of two entries: appending the changed one would give three entries, and
// removing and adding it again would put \"Two\" first.
TEST_P(NetworkExtensionContract, SaveReplacesTheConfigurationOfItsIdentifierInPlace) {
    ASSERT_FALSE(save(configuration("Vandrel", true, "One")));
    ASSERT_FALSE(save(configuration("Other", true, "Two")));
    auto loaded = load();
    ASSERT_EQ(loaded.size(), 2u);
    loaded[0]->setLocalizedDescription("Renamed");
    loaded[0]->setEnabled(false);
    ASSERT_FALSE(save(loaded[0]));

    const auto again = load();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0]->identifier(), loaded[0]->identifier());
    EXPECT_EQ(again[0]->localizedDescription(), "Renamed");
    EXPECT_FALSE(again[0]->isEnabled());
    EXPECT_EQ(again[1]->localizedDescription(), "Two");
}

// The status follows the store: Invalid before the save and Disconnected after it, on the same
// manager.
TEST_P(NetworkExtensionContract, AConnectionBelongsToItsSavedConfiguration) {
    const auto manager = configuration("Vandrel", true, "Vandrel");
    EXPECT_EQ(manager->connection()->status(), ne::VPNStatus::Invalid) << "never saved";
    ASSERT_FALSE(save(manager));
    EXPECT_EQ(manager->connection()->status(), ne::VPNStatus::Disconnected) << "saved, no tunnel";

    const auto loaded = load();
    ASSERT_EQ(loaded.size(), 1u);
    const auto connection = loaded[0]->connection();
    // Compares pointers: two manager objects with the same identifier must share one connection,
    // so that both see the same tunnel.
    EXPECT_EQ(connection, manager->connection()) << "one connection per configuration";
    const auto owner = connection->manager();
    ASSERT_TRUE(owner);
    // Compared by identifier, since the owner may be a different manager object for the same
    // configuration.
    EXPECT_EQ(owner->identifier(), manager->identifier());
    ASSERT_TRUE(owner->protocolConfiguration());
    EXPECT_EQ(owner->protocolConfiguration()->serverAddress(), "Vandrel");
}

// The factories name the base pointer type because a lambda converts to the function pointer in
// Implementation only if the return types match. The last argument makes the names part of the
// test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Implementations, NetworkExtensionContract,
    ::testing::Values(
        Implementation{"Simulated", [] { return std::unique_ptr<Backend>(std::make_unique<SimulatedBackend>()); }},
        Implementation{"Live", [] { return std::unique_ptr<Backend>(std::make_unique<LiveBackend>()); }}),
    [](const ::testing::TestParamInfo<Implementation>& tested) { return tested.param.name; });

}  // namespace
