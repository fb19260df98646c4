// The four settings commands: what they store, and the messages the provider gets.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/tunnel/tunnel_fixture.h"

namespace tunnel_test {
namespace {

using Values = std::vector<std::string>;

// Describes one settings command for tests that run over all of them. Index i means the same value
// in `members`, in the values given to `call` and in the result of `stored`.
struct Command {
    const char* name;
    // The members of the message after "cmd", in order.
    std::vector<std::string> members;
    std::function<void(tunnel::VPNManager&, const Values&, tunnel::VPNManager::Completion)> call;
    // The properties the command stores into, in the order of `members`.
    std::function<Values(const tunnel::VPNManager&)> stored;
};

const std::vector<Command>& commands() {
    // Built on first use and kept until the program ends, so references into it stay valid.
    static const std::vector<Command> all = {
        {"sethive",
         {"ip", "port", "hive", "dnsProtocol", "uploadSpeedLimit", "downloadSpeedLimit", "ipv6Enable"},
         [](tunnel::VPNManager& v, const Values& x, auto done) {
             v.setHive(x[0], x[1], x[2], x[3], x[4], x[5], x[6], done);
         },
         [](const tunnel::VPNManager& v) {
             // Dereferencing needs every property to be set, so `stored` may only be called after
             // the command has run with all its values.
             return Values{*v.ip(), *v.port(), *v.hive(), *v.dnsProtocol(), *v.uploadSpeedLimit(),
                           *v.downloadSpeedLimit(), *v.ipv6Enable()};
         }},
        {"settoken",
         {"app", "uid", "token", "device", "version"},
         [](tunnel::VPNManager& v, const Values& x, auto done) { v.setToken(x[0], x[1], x[2], x[3], x[4], done); },
         [](const tunnel::VPNManager& v) { return Values{*v.app(), *v.uid(), *v.token(), *v.device(), *v.version()}; }},
        {"setforce",
         {"state"},
         [](tunnel::VPNManager& v, const Values& x, auto done) { v.setForce(x[0], done); },
         [](const tunnel::VPNManager& v) { return Values{*v.state()}; }},
        {"setrule",
         {"rules"},
         [](tunnel::VPNManager& v, const Values& x, auto done) { v.setRule(x[0], done); },
         [](const tunnel::VPNManager& v) { return Values{*v.rules()}; }},
    };
    return all;
}

const Command& command(const std::string& name) {
    for (const auto& c : commands()) {
        if (c.name == name) return c;
    }
    // A mistyped name ends the test with an exception instead of returning a reference to nothing.
    throw std::logic_error("no command " + name);
}

std::string text(const ne::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class ProviderMessageTest : public TunnelTest {
protected:
    void SetUp() override {
        TunnelTest::SetUp();
        // The commands send messages only while the tunnel is connected, so each test starts from
        // there.
        id = connect();
    }
    // Sends one command while connected; returns the one message the provider got.
    std::string send(const Command& c, const Values& values) {
        // Counted first because a test may send several commands, and each must add exactly one
        // message.
        const auto before = store().providerMessages(id).size();
        Outcome outcome;
        c.call(*vpn, values, outcome.record());
        run();
        EXPECT_TRUE(outcome.succeededOnce()) << c.name;
        const auto messages = store().providerMessages(id);
        EXPECT_EQ(messages.size(), before + 1) << c.name;
        // A failed EXPECT does not stop the function, and `back()` on an empty vector is
        // undefined.
        return messages.empty() ? std::string() : text(messages.back());
    }

    std::string id;
};

struct ExactCase {
    const char* command;
    Values values;
    std::string bytes;
};

// Compares raw bytes, so spacing counts: there is a space after the colon of "cmd" but none after
// the other colons. A general JSON writer would give an equal object but other bytes.
TEST_F(ProviderMessageTest, PlainValuesGiveTheTemplatesBytes) {
    const std::vector<ExactCase> cases = {
        {"sethive",
         {"10.0.0.1", "443", "hive-7", "tls", "6400", "0", "off"},
         R"({"cmd": "sethive", "ip":"10.0.0.1", "port":"443", "hive":"hive-7", "dnsProtocol":"tls", )"
         R"("uploadSpeedLimit":"6400", "downloadSpeedLimit":"0", "ipv6Enable":"off"})"},
        {"settoken",
         {"app-id", "uid-9", "tok", "dev-3", "2.4.1"},
         R"({"cmd": "settoken", "app":"app-id", "uid":"uid-9", "token":"tok", "device":"dev-3", "version":"2.4.1"})"},
        {"setforce", {"1"}, R"({"cmd": "setforce", "state":"1"})"},
        {"setrule", {"^a\\.b$"}, R"({"cmd": "setrule", "rules":"^a\\.b$"})"},
        {"setrule", {""}, R"({"cmd": "setrule", "rules":""})"},
        {"setrule", {"Zürich – 東京"}, R"({"cmd": "setrule", "rules":"Zürich – 東京"})"},
    };
    for (const auto& c : cases) {
        const auto& cmd = command(c.command);
        EXPECT_EQ(send(cmd, c.values), c.bytes) << c.command;
        EXPECT_EQ(cmd.stored(*vpn), c.values) << c.command;
    }
    // Counts the whole text {"cmd": "setforce", "state":"1"}: 18 bytes up to the end of the
    // command's name, 2 for the comma and space, 11 for the state member and 1 for the closing
    // brace. No terminating zero is sent.
    EXPECT_EQ(send(command("setforce"), {"1"}).size(), 32u);
}

TEST_F(ProviderMessageTest, AnyTextParsesBackAsExactlyTheTemplatesMembers) {
    std::string controls;
    // Covers 0x00 to 0x1F, which JSON does not allow unescaped in a string. The zero byte comes
    // first, so handling the text as a C string would cut it to nothing.
    for (char c = 0; c < 0x20; ++c) controls.push_back(c);
    // The fifth text tries to close its string and add a second "cmd", which must arrive as plain
    // text. In the last one the literal is split because "b" would otherwise be read as part of
    // the hex escape.
    const std::vector<std::string> texts = {
        R"(say "hi")", R"(C:\path\)", controls, "Zürich – 東京 🚀", R"("}, "cmd": "stop)", "a\x7f" "b/c",
    };
    for (const auto& c : commands()) {
        for (const auto& t : texts) {
            Values values;
            // The index makes the values differ, so swapped members are noticed: for `settoken`
            // the app ends in 0 and the uid in 1.
            for (std::size_t i = 0; i < c.members.size(); ++i) values.push_back(t + std::to_string(i));

            const auto message = nlohmann::json::parse(send(c, values));

            nlohmann::json expected = {{"cmd", c.name}};
            for (std::size_t i = 0; i < c.members.size(); ++i) expected[c.members[i]] = values[i];
            // Comparing whole objects also catches a member too many or a changed "cmd", while the
            // order of members does not matter here.
            EXPECT_EQ(message, expected) << c.name;
        }
    }
}

TEST_F(ProviderMessageTest, BytesThatAreNotUtf8StillGiveOneJsonObject) {
    // The byte 0xFF never occurs in UTF-8. The message carries U+FFFD in its place, encoded as EF
    // BF BD, so the provider can still parse it.
    const auto message = send(command("setrule"), {"a\xff" "b"});
    EXPECT_EQ(nlohmann::json::parse(message), (nlohmann::json{{"cmd", "setrule"}, {"rules", "a\xEF\xBF\xBD" "b"}}));
    EXPECT_EQ(vpn->rules(), "a\xff" "b");  // stored as given
}

TEST_F(ProviderMessageTest, UnsetValuesGoAsEmptyStrings) {
    Outcome outcome;
    vpn->setHive("10.0.0.1", "443", "h", std::nullopt, std::nullopt, std::nullopt, std::nullopt, outcome.record());
    run();
    EXPECT_TRUE(outcome.succeededOnce());
    EXPECT_EQ(text(store().providerMessages(id).back()),
              R"({"cmd": "sethive", "ip":"10.0.0.1", "port":"443", "hive":"h", "dnsProtocol":"", )"
              R"("uploadSpeedLimit":"", "downloadSpeedLimit":"", "ipv6Enable":""})");
    // Only the message turns a missing value into an empty string; the stored property remains
    // without one.
    EXPECT_FALSE(vpn->dnsProtocol());
}

TEST_F(ProviderMessageTest, EachCommandInFlightSendsItsOwnValues) {
    Outcome first, second;
    // Both commands are started before anything runs. If a command read the stored rule only when
    // sending, both messages would say "second".
    vpn->setRule("first", first.record());
    vpn->setRule("second", second.record());
    EXPECT_EQ(vpn->rules(), "second");  // stored at once, before any lookup
    run();

    EXPECT_TRUE(first.succeededOnce());
    EXPECT_TRUE(second.succeededOnce());
    const auto messages = store().providerMessages(id);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(text(messages[0]), R"({"cmd": "setrule", "rules":"first"})");
    EXPECT_EQ(text(messages[1]), R"({"cmd": "setrule", "rules":"second"})");
}

TEST_F(ProviderMessageTest, CompletesOnlyWhenTheProviderAnswers) {
    // The provider takes the message but does not answer. The message and the stored value are
    // therefore there, and only the completion is missing.
    store().setSilentProvider(true);
    Outcome outcome;
    vpn->setForce("1", outcome.record());
    sim.clock().fastForwardUntilNoTasksRemain();

    EXPECT_EQ(outcome.calls, 0);
    EXPECT_EQ(store().providerMessages(id).size(), 1u);
    EXPECT_EQ(vpn->state(), "1");
}

using SettingsWhileDownTest = TunnelTest;

TEST_F(SettingsWhileDownTest, AreStoredAndCompleteWithoutSending) {
    // The configuration exists but its tunnel is down, so the commands succeed with nobody to send
    // to.
    const auto id = accessWithStatus(ne::VPNStatus::Disconnected);
    for (const auto& c : commands()) {
        Values values;
        // Each value is made from its member's name, such as "v-ip" for "ip", so a value stored in
        // the wrong property shows up.
        for (const auto& m : c.members) values.push_back("v-" + m);
        Outcome outcome;
        c.call(*vpn, values, outcome.record());
        run();
        EXPECT_TRUE(outcome.succeededOnce()) << c.name;
        EXPECT_EQ(c.stored(*vpn), values) << c.name;
    }
    EXPECT_TRUE(store().providerMessages(id).empty());
}

TEST_F(SettingsWhileDownTest, LookupErrorIsPassedOnAndValuesAreKept) {
    const Error loadError("NEVPNErrorDomain", 5, "load failed");
    store().setLoadFails(loadError);
    Outcome outcome;
    vpn->setToken("a", "u", "t", "d", "v", outcome.record());
    run();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, loadError);
    // The values are stored before the lookup, and its failure does not take them back.
    EXPECT_EQ(vpn->token(), "t");
}

}  // namespace
}  // namespace tunnel_test
