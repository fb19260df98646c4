// Starting and stopping the tunnel: required values, defaults and start options.
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/tunnel/tunnel_fixture.h"

namespace tunnel_test {
namespace {

using Options = ne::StartOptions;

// Saves one enabled configuration before each test, so a start here finds one that needs no saving
// first, and its start requests and stops can be looked up in the store under `id`.
class StartTest : public TunnelTest {
protected:
    void SetUp() override {
        TunnelTest::SetUp();
        id = addProduct();
    }
    // Starts and returns the options of that start.
    Options start(std::optional<std::string> tlsMode) {
        const auto before = store().startRequests(id).size();
        // The recorder keeps a pointer to `started`, so the clock must run until idle before this
        // function returns; a completion that ran later would write to a dead local.
        Outcome started;
        vpn->start(std::move(tlsMode), started.record());
        run();
        EXPECT_TRUE(started.succeededOnce());
        const auto requests = store().startRequests(id);
        // Tests start several times on one configuration and the store keeps the earlier requests,
        // so the check is that exactly one was added, not that one exists.
        EXPECT_EQ(requests.size(), before + 1);
        // gtest's ASSERT macros need a function that returns void, so a failed check above does
        // not stop this one; the empty list avoids calling back() on an empty container.
        return requests.empty() ? Options{} : requests.back();
    }
    static std::string valueOf(const Options& options, const std::string& key) {
        for (const auto& [k, v] : options) {
            if (k == key) return v;
        }
        // Without this failure a missing key would pass for an option sent as an empty string,
        // which some tests expect.
        ADD_FAILURE() << "no option " << key;
        return {};
    }

    std::string id;
};

// The options of a first start after `storeRequiredValues`, without a device report.
Options firstStartOptions() {
    // The order matters, since the lists are compared element by element. The DNS protocol, both
    // limits and IPv6 are the defaults, because `storeRequiredValues` passes nothing for them;
    // `rules` is the value sent when no rule was set, and the device fields are empty because
    // `tunnelInit` was not called.
    return {{"app", "app-1"},       {"ip", "10.0.0.1"},         {"port", "443"},
            {"hive", "hive-1"},     {"dnsProtocol", "tls"},     {"uploadSpeedLimit", "6400"},
            {"downloadSpeedLimit", "0"}, {"ipv6Enable", "off"}, {"uid", "uid-1"},
            {"token", "token-1"},   {"device", "device-1"},     {"version", "1.2.3"},
            {"force", "0"},         {"rules", ".*"},            {"deviceApp", ""},
            {"deviceName", ""},     {"deviceBrand", ""},        {"deviceModel", ""},
            {"deviceOsVersion", ""}};
}

struct StatusCase {
    const char* name;
    ne::VPNStatus status;
    bool withTlsMode;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StartOptionsTest : public StartTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StartOptionsTest, CarryEveryValueInOrderAndTheTlsModeOnlyFromRest) {
    store().setStatus(id, GetParam().status);
    storeRequiredValues();

    Options expected = firstStartOptions();
    // The mode is expected last. With Disconnected the list ends in tlsMode "0"; with Connecting
    // or Connected the key is absent, not empty.
    if (GetParam().withTlsMode) expected.emplace_back("tlsMode", "0");
    EXPECT_EQ(start(std::nullopt), expected);
    // Holds in all three cases: the default mode is stored even when the status kept it out of the
    // options.
    EXPECT_EQ(vpn->tlsMode(), "0");
}

INSTANTIATE_TEST_SUITE_P(StatusAtStart, StartOptionsTest,
                         ::testing::Values(StatusCase{"Disconnected", ne::VPNStatus::Disconnected, true},
                                           StatusCase{"Connecting", ne::VPNStatus::Connecting, false},
                                           StatusCase{"Connected", ne::VPNStatus::Connected, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(StartTest, DefaultsStayUntilSetHiveOverwritesThem) {
    storeRequiredValues();
    start(std::nullopt);
    EXPECT_EQ(vpn->dnsProtocol(), "tls");
    EXPECT_EQ(vpn->uploadSpeedLimit(), "6400");
    EXPECT_EQ(vpn->downloadSpeedLimit(), "0");
    EXPECT_EQ(vpn->ipv6Enable(), "off");

    Outcome set;
    vpn->setHive("10.0.0.2", "8443", "hive-2", "https", "100", "200", "on", set.record());
    run();
    auto options = start("1");
    EXPECT_EQ(valueOf(options, "ip"), "10.0.0.2");
    EXPECT_EQ(valueOf(options, "dnsProtocol"), "https");
    EXPECT_EQ(valueOf(options, "uploadSpeedLimit"), "100");
    EXPECT_EQ(valueOf(options, "downloadSpeedLimit"), "200");
    EXPECT_EQ(valueOf(options, "ipv6Enable"), "on");
    EXPECT_EQ(valueOf(options, "tlsMode"), "1");

    EXPECT_EQ(valueOf(start("2"), "tlsMode"), "2");
    EXPECT_EQ(valueOf(start(std::nullopt), "tlsMode"), "2");  // nil keeps the stored mode
}

TEST_F(StartTest, EmptyStringsAreSentAsTheyAre) {
    storeRequiredValues();
    Outcome set;
    // Empty is a value here, unlike the std::nullopt that `storeRequiredValues` passes for the
    // same four: "tls", "6400", "0" and "off" must not take its place.
    vpn->setHive("10.0.0.1", "443", "hive-1", "", "", "", "", set.record());
    vpn->tunnelInit("Vandrel", "Studio", "", "Model-7", "14.2");
    run();

    const auto options = start(std::nullopt);
    for (const char* key : {"dnsProtocol", "uploadSpeedLimit", "downloadSpeedLimit", "ipv6Enable", "deviceBrand"})
        EXPECT_EQ(valueOf(options, key), "") << key;
    EXPECT_EQ(valueOf(options, "deviceApp"), "Vandrel");
    EXPECT_EQ(valueOf(options, "deviceName"), "Studio");
    EXPECT_EQ(valueOf(options, "deviceModel"), "Model-7");
    EXPECT_EQ(valueOf(options, "deviceOsVersion"), "14.2");
    EXPECT_EQ(vpn->dnsProtocol(), "");
}

TEST_F(StartTest, StoredRulesGoOutWithTheNextStart) {
    storeRequiredValues();
    Outcome set;
    vpn->setRule("^corp\\.", set.record());
    run();
    EXPECT_TRUE(set.succeededOnce());
    EXPECT_EQ(valueOf(start(std::nullopt), "rules"), "^corp\\.");
}

TEST_F(StartTest, ValuesAProviderNeverAnsweredGoOutWithTheNextStart) {
    storeRequiredValues();
    store().setStatus(id, ne::VPNStatus::Connected);
    Outcome accessed;
    vpn->access(accessed.record());
    run();
    ASSERT_TRUE(vpn->connected());

    store().setSilentProvider(true);
    Outcome set;
    vpn->setToken("app-2", "uid-2", "token-2", "device-2", "2.0", set.record());
    run();
    // The completion is still waiting for the provider, so the start below shows that the values
    // were stored without its answer.
    EXPECT_EQ(set.calls, 0);

    const auto options = start(std::nullopt);
    EXPECT_EQ(valueOf(options, "token"), "token-2");
    EXPECT_EQ(valueOf(options, "version"), "2.0");
}

TEST_F(StartTest, EveryRequiredValueIsNeeded) {
    const std::vector<std::string> required = {"app", "token", "uid", "device", "version",
                                               "ip",  "hive",  "port", "state"};
    // One manager serves all nine rounds. Each round sets every value again, so only the current
    // name is absent: for "hive", setHive gets an empty ip and port but no hive.
    for (const auto& missing : required) {
        auto value = [&](const std::string& name) -> std::optional<std::string> {
            if (name == missing) return std::nullopt;
            return "";  // empty counts as set
        };
        Outcome a, b, c;
        vpn->setToken(value("app"), value("uid"), value("token"), value("device"), value("version"), a.record());
        vpn->setHive(value("ip"), value("port"), value("hive"), std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, b.record());
        vpn->setForce(value("state"), c.record());
        run();
        // Counted after the settings calls have run, so a load of theirs is not blamed on the
        // start.
        const int loadsBefore = store().loadCount();

        Outcome started;
        vpn->start("1", started.record());
        run();

        EXPECT_EQ(started.calls, 1) << missing;
        // Stops the test, because the next line dereferences the optional.
        ASSERT_TRUE(started.error) << missing;
        EXPECT_EQ(started.error->localizedDescription(), "The tunnel cannot start: " + missing + " is not set.");
        EXPECT_EQ(store().loadCount(), loadsBefore) << missing;
        // A start refused for a missing value leaves nothing behind: neither the mode "1" it was
        // given nor the default DNS protocol is stored, and the check comes before any
        // configuration is loaded.
        EXPECT_FALSE(vpn->tlsMode()) << missing;
        EXPECT_FALSE(vpn->dnsProtocol()) << missing;
        EXPECT_TRUE(store().startRequests(id).empty()) << missing;
    }
}

TEST_F(StartTest, ErrorsOfTheLookupAndOfTheStartArePassedThrough) {
    storeRequiredValues();
    const Error refused("NEVPNErrorDomain", 1, "start refused");
    store().setStartRefused(refused);
    Outcome started;
    vpn->start(std::nullopt, started.record());
    run();
    EXPECT_EQ(started.calls, 1);
    EXPECT_EQ(started.error, refused);
    // A refused request still counts in the store. The same 1 at the end of the test shows that
    // the failed lookup ended the second start before it got this far.
    EXPECT_EQ(store().startRequests(id).size(), 1u);

    const Error loadError("NEVPNErrorDomain", 5, "load failed");
    store().setLoadFails(loadError);
    Outcome again, stopped;
    vpn->start(std::nullopt, again.record());
    vpn->stop(stopped.record());
    run();
    EXPECT_EQ(again.error, loadError);
    EXPECT_EQ(stopped.error, loadError);
    EXPECT_EQ(store().startRequests(id).size(), 1u);
    EXPECT_EQ(store().stopCount(id), 0);
}

// A start that has to save the configuration first (a new one, or one the user
// disabled) and cannot: the caller gets the save's error, no tunnel is started on
// the unsaved configuration, and the store holds what it held; the next start
// after the fault goes ahead on one configuration.
struct FailedSave {
    const char* name;
    std::optional<bool> savedEnabled;  // nothing: no configuration yet
};

void PrintTo(const FailedSave& c, std::ostream* os) { *os << c.name; }

// Not built on StartTest, whose SetUp saves an enabled configuration and so fits neither case.
class FailedSaveTest : public TunnelTest, public ::testing::WithParamInterface<FailedSave> {};

TEST_P(FailedSaveTest, StartReportsTheErrorAndStartsNothing) {
    if (GetParam().savedEnabled) addProduct(*GetParam().savedEnabled);
    storeRequiredValues();
    const auto before = store().configurations();
    const Error saveError("NEVPNErrorDomain", 4, "save failed");
    store().setSaveFails(saveError);

    Outcome started;
    vpn->start("1", started.record());
    run();
    EXPECT_EQ(started.calls, 1);
    EXPECT_EQ(started.error, saveError);
    // Counted over all configurations, since in the New case there is no identifier to ask for.
    EXPECT_EQ(store().startRequestCount(), 0u);
    EXPECT_EQ(store().configurations(), before);
    EXPECT_EQ(store().saveCount(), 0);
    EXPECT_FALSE(vpn->statusChangeObserver());

    store().setSaveFails(std::nullopt);
    Outcome again;
    vpn->start(std::nullopt, again.record());
    run();
    EXPECT_TRUE(again.succeededOnce());
    const auto after = store().configurations();
    // New goes from none to one and Disabled keeps its one, now enabled; two would mean the retry
    // had added a second beside the first.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].enabled);
    EXPECT_EQ(store().startRequests(after[0].identifier).size(), 1u);
    EXPECT_EQ(store().startRequestCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Configuration, FailedSaveTest,
                         ::testing::Values(FailedSave{"New", std::nullopt}, FailedSave{"Disabled", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// A Disconnected status neither skips the stop nor turns it into an error.
TEST_F(StartTest, StopWhileDownStillStopsAndCompletes) {
    store().setStatus(id, ne::VPNStatus::Disconnected);
    Outcome stopped;
    vpn->stop(stopped.record());
    run();
    EXPECT_TRUE(stopped.succeededOnce());
    EXPECT_EQ(store().stopCount(id), 1);
}

}  // namespace
}  // namespace tunnel_test
