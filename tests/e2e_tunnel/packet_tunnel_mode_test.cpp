// Packet-tunnel mode end to end: real `vandrel-host --console` processes of
// VandrelTunnel.app in a temporary system root, the live network extension and the
// reference provider, observed through the console, the store file and the
// provider's journal.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e_tunnel/eventually.h"
#include "tests/e2e_tunnel/host_process.h"
#include "tests/e2e_tunnel/temporary_root.h"

namespace {

using e2e_tunnel::eventually;
using e2e_tunnel::HostProcess;
using nlohmann::json;

// One distinctive value for every test, so that a plain text search can tell whether the token
// turned up in the journal or the output.
constexpr const char* kToken = "tok-4f2a9e-secret";

::testing::AssertionResult answeredWith(const std::optional<json>& answer, const json& result) {
    // No answer and an answer of null are different outcomes: most commands here succeed with a
    // null result, while an empty optional means that nothing came in time.
    if (!answer) return ::testing::AssertionFailure() << "no answer in time";
    // The key is checked first, so an answer without \"result\", such as an error, cannot pass for
    // a null result.
    if (!answer->contains("result") || (*answer)["result"] != result)
        return ::testing::AssertionFailure() << "answered " << answer->dump() << ", not " << result.dump();
    return ::testing::AssertionSuccess();
}

// Every test has a temporary root of its own, and the host processes it starts share that root.
// The helpers drive a host through its console calls and read the effects from the files under the
// root.
class PacketTunnelModeTest : public ::testing::Test {
protected:
    std::unique_ptr<HostProcess> startHost() {
        return std::make_unique<HostProcess>(std::string(VANDREL_TUNNEL_BUNDLE_PATH) + "/Contents/MacOS/vandrel-host",
                                             root.path());
    }

    // Gives the host every value a start needs, and a device report; the optional
    // settings stay unset, so that the start defaults show.
    static void configure(HostProcess& host) {
        // The nullptr becomes a JSON null, the result of a setting that was accepted.
        EXPECT_TRUE(answeredWith(host.call("init", {{"app", "vandrel-e2e"},
                                                    {"device_name", "bench"},
                                                    {"device_brand", "Linux"},
                                                    {"device_model", "pc"},
                                                    {"device_os_version", "12"}}),
                                 nullptr));
        EXPECT_TRUE(answeredWith(host.call("set_hive", {{"ip", "198.51.100.7"}, {"port", "443"}, {"hive", "eu-1"}}),
                                 nullptr));
        EXPECT_TRUE(answeredWith(host.call("set_token", {{"app", "vandrel"},
                                                         {"uid", "u-1"},
                                                         {"token", kToken},
                                                         {"device", "d-1"},
                                                         {"version", "1.0.0"}}),
                                 nullptr));
        EXPECT_TRUE(answeredWith(host.call("set_force_routing", {{"state", "1"}}), nullptr));
    }

    // Asks again on each poll. A missing answer or result equals neither true nor false, so
    // waiting for false cannot succeed just because the host said nothing.
    static bool reportsConnected(HostProcess& host, bool connected) {
        return eventually([&] {
            const auto answer = host.call("get_status");
            return answer && answer->value("result", json()) == connected;
        });
    }

    // Access, the settings, "on", and the tunnel up.
    static void connect(HostProcess& host) {
        // Access comes first because it creates the configuration that \"on\" starts. A failed
        // assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(answeredWith(host.call("access"), nullptr));
        configure(host);
        ASSERT_TRUE(answeredWith(host.call("on", {{"tlsMode", "2"}, {"dnsMode", "doh"}, {"useProxy", ""}}), nullptr));
        ASSERT_TRUE(reportsConnected(host, true));
    }

    // The configurations of the store whose server address is the product's.
    std::vector<json> productConfigurations() const {
        std::vector<json> found;
        const auto store = root.store();
        // A store that is not there yet or has another shape counts as holding no configuration.
        if (!store.is_object() || !store.contains("configurations")) return found;
        for (const auto& c : store["configurations"]) {
            const auto protocol = c.value("protocol", json());
            // A configuration may lack a protocol, and value() throws on anything but an object,
            // so the type is tested first.
            if (protocol.is_object() && protocol.value("serverAddress", json()) == "Vandrel") found.push_back(c);
        }
        return found;
    }

    e2e_tunnel::TemporaryRoot root;
};

TEST_F(PacketTunnelModeTest, TheFirstAccessCreatesTheConfigurationThatAnotherHostFinds) {
    auto first = startHost();
    ASSERT_TRUE(answeredWith(first->call("access"), nullptr));
    const auto created = productConfigurations();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["enabled"], true);
    EXPECT_EQ(created[0]["localizedDescription"], "Vandrel");
    EXPECT_EQ(created[0]["protocol"]["disconnectOnSleep"], false);
    // Counts all entries, not just the product's, so an extra one with another server address
    // would show as well.
    EXPECT_EQ(root.store()["configurations"].size(), 1u);

    // The first host is still running here. The second must find the stored configuration: the
    // same identifier and a count that stays at 1 show that it did not create its own.
    auto second = startHost();
    ASSERT_TRUE(answeredWith(second->call("access"), nullptr));
    EXPECT_TRUE(answeredWith(second->call("get_status"), false)) << "no tunnel runs for the second host";
    const auto found = productConfigurations();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["identifier"], created[0]["identifier"]);
    EXPECT_EQ(root.store()["configurations"].size(), 1u);
}

TEST_F(PacketTunnelModeTest, OnHandsTheProviderTheStoredSettingsAndTheDefaults) {
    auto host = startHost();
    connect(*host);

    const auto starts = root.journalOf("start");
    ASSERT_EQ(starts.size(), 1u);
    // The whole object is compared, so an extra argument fails as much as a missing one. Values
    // that no command gave, such as the upload limit of 6400 and the rule \".*\", are the
    // defaults. Of the options of \"on\" only tlsMode appears; dnsMode and useProxy are not handed
    // over.
    EXPECT_EQ(starts[0]["args"], (json{{"app", "vandrel"},
                                       {"ip", "198.51.100.7"},
                                       {"port", "443"},
                                       {"hive", "eu-1"},
                                       {"dnsProtocol", "tls"},
                                       {"uploadSpeedLimit", "6400"},
                                       {"downloadSpeedLimit", "0"},
                                       {"ipv6Enable", "off"},
                                       {"uid", "u-1"},
                                       {"token", "********"},
                                       {"device", "d-1"},
                                       {"version", "1.0.0"},
                                       {"force", "1"},
                                       {"rules", ".*"},
                                       {"deviceApp", "vandrel-e2e"},
                                       {"deviceName", "bench"},
                                       {"deviceBrand", "Linux"},
                                       {"deviceModel", "pc"},
                                       {"deviceOsVersion", "12"},
                                       {"tlsMode", "2"}}));
    // The token went to the provider, and nowhere in writing.
    EXPECT_EQ(e2e_tunnel::TemporaryRoot::readFile(root.journalPath()).value_or("").find(kToken), std::string::npos);
    // Covers the console too, where the host could have echoed the token it was given.
    for (const auto& line : host->output()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

TEST_F(PacketTunnelModeTest, GetStatusTurnsTrueWhenTheProviderReportsConnected) {
    auto host = startHost();
    ASSERT_TRUE(answeredWith(host->call("access"), nullptr));
    configure(*host);
    EXPECT_TRUE(answeredWith(host->call("get_status"), false));

    ASSERT_TRUE(answeredWith(host->call("on", {{"tlsMode", "0"}}), nullptr));
    // The answer to \"on\" does not promise a finished connection, so the status is polled and not
    // asked for once.
    EXPECT_TRUE(reportsConnected(*host, true));
}

TEST_F(PacketTunnelModeTest, ASettingWhileConnectedIsAnsweredAfterTheProviderAnswered) {
    auto host = startHost();
    connect(*host);

    // The provider records a message before it answers it, so the record is there
    // by the time the host answers.
    const std::string rules = R"x(^(a|b)"quoted"\.example$)x";
    ASSERT_TRUE(answeredWith(host->call("set_rule", {{"rules", rules}}), nullptr));
    const auto setrule = root.journalOf("setrule");
    // Exactly one: the settings made before the start went out as start arguments and left no
    // messages of their own.
    ASSERT_EQ(setrule.size(), 1u);
    // The rule contains quotes, backslashes and a bar, so equality shows that it passed through
    // the console and the provider message without being cut or escaped twice.
    EXPECT_EQ(setrule[0]["args"], (json{{"rules", rules}}));

    ASSERT_TRUE(answeredWith(host->call("set_token", {{"app", "vandrel"},
                                                      {"uid", "u-2"},
                                                      {"token", kToken},
                                                      {"device", "d-2"},
                                                      {"version", "1.0.1"}}),
                             nullptr));
    const auto settoken = root.journalOf("settoken");
    // configure() had already set a token before the tunnel was up, so only the change made while
    // connected may be recorded here.
    ASSERT_EQ(settoken.size(), 1u);
    EXPECT_EQ(settoken[0]["args"], (json{{"app", "vandrel"},
                                         {"uid", "u-2"},
                                         {"token", "********"},
                                         {"device", "d-2"},
                                         {"version", "1.0.1"}}));
}

// The opposite of the previous test: without a tunnel a setting is answered at once, kept by the
// host, and delivered as part of the next start.
TEST_F(PacketTunnelModeTest, ASettingWhileNotConnectedIsAnsweredWithoutSendingAndGoesOutWithTheStart) {
    auto host = startHost();
    ASSERT_TRUE(answeredWith(host->call("access"), nullptr));
    configure(*host);
    ASSERT_TRUE(answeredWith(host->call("set_rule", {{"rules", "only\\.this$"}}), nullptr));
    // The journal is empty as a whole, so neither this rule nor any setting from configure()
    // started or reached a provider.
    EXPECT_TRUE(root.journal().empty()) << "something reached a provider";

    ASSERT_TRUE(answeredWith(host->call("on", {{"tlsMode", "1"}}), nullptr));
    ASSERT_TRUE(reportsConnected(*host, true));
    EXPECT_TRUE(root.journalOf("setrule").empty());
    // The stored rule takes the place of the default \".*\" that a start uses when none was set.
    EXPECT_EQ(root.journalOf("start").at(0)["args"]["rules"], "only\\.this$");
}

TEST_F(PacketTunnelModeTest, OffStopsTheProviderWhichIsReaped) {
    auto host = startHost();
    connect(*host);
    // Shows that the provider is a child of the host, which gives the empty list at the end its
    // meaning.
    EXPECT_EQ(host->children().size(), 1u) << "one provider";

    ASSERT_TRUE(answeredWith(host->call("off"), nullptr));
    // The answer to \"off\" may come before the provider has written its record, so the journal is
    // polled.
    EXPECT_TRUE(eventually([&] { return root.journalOf("stop").size() == 1; }));
    // A stop that was asked for has no arguments, unlike the one a provider records when its link
    // closes.
    EXPECT_EQ(root.journalOf("stop").at(0)["args"], json::object());
    EXPECT_TRUE(reportsConnected(*host, false));
    EXPECT_TRUE(eventually([&] { return host->children().empty(); })) << "the provider was not reaped";
}

// Quits while the tunnel is up, the case in which the host might be tempted to change or remove
// its configuration.
TEST_F(PacketTunnelModeTest, QuitLeavesTheConfigurationUntouched) {
    auto host = startHost();
    connect(*host);
    const auto before = e2e_tunnel::TemporaryRoot::readFile(root.storePath());
    ASSERT_TRUE(before);

    host->sendLine(R"({"app": "quit"})");
    EXPECT_EQ(host->awaitExit(), 0);
    // Read after the exit, when the host can no longer write, and compared as text, so even a
    // rewrite with equal values but another layout would fail.
    EXPECT_EQ(e2e_tunnel::TemporaryRoot::readFile(root.storePath()), before);
    // The provider, the host's child, ended with it.
    ASSERT_TRUE(eventually([&] { return root.journalOf("stop").size() == 1; }));
    // The reason tells that the provider stopped by itself when the link closed, and was not told
    // to stop as with \"off\".
    EXPECT_EQ(root.journalOf("stop")[0]["args"], (json{{"reason", "link closed"}}));
}

// The file is edited while the host runs, so the second access must read the store again and not
// rely on what the first one loaded.
TEST_F(PacketTunnelModeTest, AConfigurationDisabledByHandIsSwitchedBackOnByAccess) {
    auto host = startHost();
    ASSERT_TRUE(answeredWith(host->call("access"), nullptr));
    auto store = root.store();
    ASSERT_EQ(store["configurations"].size(), 1u);
    const auto identifier = store["configurations"][0]["identifier"];
    store["configurations"][0]["enabled"] = false;
    e2e_tunnel::TemporaryRoot::writeFile(root.storePath(), store.dump(2));

    ASSERT_TRUE(answeredWith(host->call("access"), nullptr));
    const auto after = productConfigurations();
    ASSERT_EQ(after.size(), 1u);
    // The same identifier, and still one configuration, show that the entry was enabled in place
    // and not replaced by a new one.
    EXPECT_EQ(after[0]["identifier"], identifier);
    EXPECT_EQ(after[0]["enabled"], true);
}

}  // namespace
