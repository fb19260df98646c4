#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper_client/helper_export.h"
#include "helper_client/helper_proxy.h"
#include "helper_client/helper_wire.h"
#include "helper_client/vdrxpc.h"
#include "platform/simulated/simulated_platform.h"
#include "tests/support/simulated_helper.h"

using helper_client::VDRHelperProtocol;
using platform::foundation::Error;
using platform::xpc::Message;
using test_support::HelperCall;

namespace {

const std::string kLib = "/Applications/Vandrel.app/Contents/Frameworks/core.dylib";

struct RoundTrip {
    const char* name;
    std::function<void(VDRHelperProtocol&, std::vector<std::string>&)> send;
    HelperCall received;
    std::vector<std::string> replies;
};

// Every method goes from the host's proxy through simulated XPC to the helper's
// side and its reply comes back, with every value intact.
TEST(HelperWire, EveryMethodAndReplyRoundTrips) {
    const auto done = [](std::vector<std::string>& r) { return [&r] { r.push_back("done"); }; };
    const RoundTrip cases[] = {
        {"getVersion",
         [](VDRHelperProtocol& p, auto& r) {
             p.getVersionWithCompletion([&r](std::string v, std::string b) { r.push_back(v + "|" + b); });
         },
         {"getVersionWithCompletion", {}}, {"2.3|230"}},
        {"access",
         [](VDRHelperProtocol& p, auto& r) {
             p.access(kLib, [&r](bool ok, std::string code, std::string name) {
                 r.push_back((ok ? "ok|" : "no|") + code + "|" + name);
             });
         },
         {"access", {kLib}}, {"no|E1|TunnelInit"}},
        {"tunnelInit",
         [&](VDRHelperProtocol& p, auto& r) { p.tunnelInit(kLib, "app", "Mac", "Brand", "Model 1", "14.2", done(r)); },
         {"tunnelInit", {kLib, "app", "Mac", "Brand", "Model 1", "14.2"}}, {"done"}},
        {"getTunnelVersion",
         [](VDRHelperProtocol& p, auto& r) { p.getTunnelVersion(kLib, [&r](std::string t) { r.push_back(t); }); },
         {"getTunnelVersion", {kLib}}, {"7.7.7"}},
        {"iosOn with proxy",
         [&](VDRHelperProtocol& p, auto& r) { p.iosOn(kLib, "1", "doh", true, done(r)); },
         {"iosOn", {kLib, "1", "doh", "true"}}, {"done"}},
        {"iosOn without proxy",
         [&](VDRHelperProtocol& p, auto& r) { p.iosOn(kLib, "0", "", false, done(r)); },
         {"iosOn", {kLib, "0", "", "false"}}, {"done"}},
        {"iosOff", [&](VDRHelperProtocol& p, auto& r) { p.iosOff(kLib, done(r)); }, {"iosOff", {kLib}}, {"done"}},
        {"setHive",
         [&](VDRHelperProtocol& p, auto& r) {
             p.setHive(kLib, "10.0.0.1", "443", "eu-1", "tls", "6400", "0", "off", done(r));
         },
         {"setHive", {kLib, "10.0.0.1", "443", "eu-1", "tls", "6400", "0", "off"}}, {"done"}},
        {"setToken",
         [&](VDRHelperProtocol& p, auto& r) {
             p.setToken(kLib, "app", "u-1", "t\u00f6k\"en\n", "dev", "3.1", done(r));
         },
         {"setToken", {kLib, "app", "u-1", "t\u00f6k\"en\n", "dev", "3.1"}}, {"done"}},
        {"setForce", [&](VDRHelperProtocol& p, auto& r) { p.setForce(kLib, "off", done(r)); },
         {"setForce", {kLib, "off"}}, {"done"}},
        {"setRule",
         [&](VDRHelperProtocol& p, auto& r) { p.setRule(kLib, R"([{"domain":"a.b","route":"direct"}])", done(r)); },
         {"setRule", {kLib, R"([{"domain":"a.b","route":"direct"}])"}}, {"done"}},
        {"inAppUpdate failing",
         [](VDRHelperProtocol& p, auto& r) {
             p.inAppUpdateWithPath("/tmp/Vandrel.pkg", std::numeric_limits<std::int32_t>::min(),
                                   [&r](std::optional<Error> e) { r.push_back(e ? e->description() : "none"); });
         },
         {"inAppUpdateWithPath", {"/tmp/Vandrel.pkg", "-2147483648"}},
         {"Error Domain=InstallerDomain Code=12 \"Bad signature\" UserInfo={NSLocalizedDescription=Bad signature}"}},
        {"exitHelper", [](VDRHelperProtocol& p, auto&) { p.exitHelper(); }, {"exitHelper", {}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SimulatedPlatform sim;
        test_support::SimulatedHelper helper(sim);
        helper.install();
        helper.setVersion("2.3");
        helper.setBuild("230");
        helper.setAccessReply(false, "E1", "TunnelInit");
        helper.setTunnelVersion("7.7.7");
        helper.setUpdateError(Error("InstallerDomain", 12, "Bad signature"));
        auto proxy = helper_client::VDRXPC().connectHelper({});

        std::vector<std::string> replies;
        c.send(*proxy, replies);
        sim.clock().fastForwardUntilNoTasksRemain();
        EXPECT_EQ(helper.calls(), (std::vector<HelperCall>{c.received}));
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(helper.rejectedMessages(), 0u);
    }
}

TEST(HelperWire, ErrorsKeepDomainCodeAndDescription) {
    const Error cases[] = {Error("InstallerDomain", 12, "Bad signature"), Error("NSPOSIXErrorDomain", -1),
                           Error("", std::numeric_limits<std::int64_t>::max(), "")};
    for (const auto& e : cases) {
        SCOPED_TRACE(e.description());
        auto read = helper_client::wire::readErrorReply(helper_client::wire::errorReply(e));
        ASSERT_TRUE(read && *read);
        EXPECT_EQ(**read, e);
        EXPECT_EQ((*read)->hasUserInfo(), e.hasUserInfo());
    }
    auto none = helper_client::wire::readErrorReply(helper_client::wire::errorReply(std::nullopt));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

class MockHelper : public VDRHelperProtocol {
public:
    MOCK_METHOD(void, exitHelper, (), (override));
    MOCK_METHOD(void, getVersionWithCompletion, (VersionReply), (override));
    MOCK_METHOD(void, access, (const std::string&, AccessReply), (override));
    MOCK_METHOD(void, tunnelInit,
                (const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::string&, EmptyReply),
                (override));
    MOCK_METHOD(void, getTunnelVersion, (const std::string&, TextReply), (override));
    MOCK_METHOD(void, iosOn, (const std::string&, const std::string&, const std::string&, bool, EmptyReply),
                (override));
    MOCK_METHOD(void, iosOff, (const std::string&, EmptyReply), (override));
    MOCK_METHOD(void, setHive,
                (const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::string&, const std::string&, const std::string&, EmptyReply),
                (override));
    MOCK_METHOD(void, setToken,
                (const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::string&, EmptyReply),
                (override));
    MOCK_METHOD(void, setForce, (const std::string&, const std::string&, EmptyReply), (override));
    MOCK_METHOD(void, setRule, (const std::string&, const std::string&, EmptyReply), (override));
    MOCK_METHOD(void, inAppUpdateWithPath, (const std::string&, std::int32_t, ErrorReply), (override));
};

TEST(HelperWire, MalformedMessagesCallNothingAndGetNoReply) {
    const Message tooBig = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    const Message tooSmall = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min()) - 1;
    const Message cases[] = {
        Message(),
        Message("iosOff"),
        Message::array({"iosOff", {{"lib", "x"}}}),
        Message{{"args", {{"lib", "x"}}}},
        Message{{"method", 7}, {"args", {{"lib", "x"}}}},
        Message{{"method", "iosOff"}, {"args", Message::array({"x"})}},
        Message{{"method", "iosOff"}, {"args", {{"lib", "x"}}}, {"extra", 1}},
        Message{{"method", "format"}, {"args", Message::object()}},
        Message{{"method", "iosOff"}, {"args", Message::object()}},
        Message{{"method", "iosOff"}, {"args", {{"lib", nullptr}}}},
        Message{{"method", "iosOff"}, {"args", {{"lib", "x"}, {"force", true}}}},
        Message{{"method", "exitHelper"}, {"args", {{"now", true}}}},
        Message{{"method", "iosOn"}, {"args", {{"lib", "x"}, {"tlsMode", "1"}, {"dnsMode", ""}, {"useProxy", "true"}}}},
        Message{{"method", "iosOn"}, {"args", {{"lib", "x"}, {"tlsMode", 1}, {"dnsMode", ""}, {"useProxy", true}}}},
        Message{{"method", "inAppUpdateWithPath"}, {"args", {{"path", "/p"}, {"processID", tooBig}}}},
        Message{{"method", "inAppUpdateWithPath"}, {"args", {{"path", "/p"}, {"processID", tooSmall}}}},
        Message{{"method", "inAppUpdateWithPath"}, {"args", {{"path", "/p"}, {"processID", 1.5}}}},
        Message{{"method", "inAppUpdateWithPath"}, {"args", {{"path", "/p"}, {"processID", true}}}},
        Message{{"method", "inAppUpdateWithPath"}, {"args", {{"path", "/p"}, {"processID", "42"}}}},
    };
    auto mock = std::make_shared<::testing::StrictMock<MockHelper>>();
    helper_client::HelperExport server(mock);
    for (const auto& m : cases) {
        SCOPED_TRACE(m.dump());
        bool replied = false;
        EXPECT_FALSE(server.handle(m, [&](Message) { replied = true; }));
        EXPECT_FALSE(replied);
    }
}

TEST(HelperWire, ProcessIdentifiersAtTheEdgesOfTheirRangeAreAccepted) {
    auto mock = std::make_shared<::testing::StrictMock<MockHelper>>();
    helper_client::HelperExport server(mock);
    for (std::int32_t pid : {std::numeric_limits<std::int32_t>::min(), -1, 0, std::numeric_limits<std::int32_t>::max()}) {
        EXPECT_CALL(*mock, inAppUpdateWithPath("/p", pid, ::testing::_)).WillOnce([](auto, auto, auto reply) {
            reply(std::nullopt);
        });
        std::optional<Message> reply;
        EXPECT_TRUE(server.handle(helper_client::wire::request("inAppUpdateWithPath", {{"path", "/p"}, {"processID", pid}}),
                                  [&](Message m) { reply = std::move(m); }));
        EXPECT_EQ(reply, helper_client::wire::errorReply(std::nullopt));
    }
}

// A proxy whose "helper" answers every message with a fixed reply.
class FixedReplyProxy : public platform::xpc::RemoteProxy {
public:
    explicit FixedReplyProxy(Message reply) : reply_(std::move(reply)) {}
    bool conformsTo(const std::string&) const override { return true; }
    void send(Message) override {}
    void send(Message, platform::xpc::ReplyHandler reply) override { reply(reply_); }

private:
    Message reply_;
};

TEST(HelperWire, MalformedRepliesAreDroppedLikeLostOnes) {
    struct Case {
        const char* name;
        Message reply;
        std::function<void(VDRHelperProtocol&, bool&)> send;
    };
    const Case cases[] = {
        {"version without build", Message{{"version", "1"}},
         [](VDRHelperProtocol& p, bool& called) { p.getVersionWithCompletion([&](auto, auto) { called = true; }); }},
        {"version as numbers", Message{{"version", 1}, {"build", 2}},
         [](VDRHelperProtocol& p, bool& called) { p.getVersionWithCompletion([&](auto, auto) { called = true; }); }},
        {"access ok as text", Message{{"ok", "yes"}, {"code", ""}, {"name", ""}},
         [](VDRHelperProtocol& p, bool& called) { p.access("l", [&](auto, auto, auto) { called = true; }); }},
        {"text missing", Message::object(),
         [](VDRHelperProtocol& p, bool& called) { p.getTunnelVersion("l", [&](auto) { called = true; }); }},
        {"empty reply with data", Message{{"x", 1}},
         [](VDRHelperProtocol& p, bool& called) { p.iosOff("l", [&] { called = true; }); }},
        {"empty reply not an object", Message(nullptr),
         [](VDRHelperProtocol& p, bool& called) { p.setForce("l", "on", [&] { called = true; }); }},
        {"error with code as text", Message{{"error", {{"domain", "D"}, {"code", "12"}}}},
         [](VDRHelperProtocol& p, bool& called) { p.inAppUpdateWithPath("/p", 1, [&](auto) { called = true; }); }},
        {"error as text", Message{{"error", "failed"}},
         [](VDRHelperProtocol& p, bool& called) { p.inAppUpdateWithPath("/p", 1, [&](auto) { called = true; }); }},
        {"no error field", Message::object(),
         [](VDRHelperProtocol& p, bool& called) { p.inAppUpdateWithPath("/p", 1, [&](auto) { called = true; }); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helper_client::HelperProxy proxy(std::make_shared<FixedReplyProxy>(c.reply));
        bool called = false;
        c.send(proxy, called);
        EXPECT_FALSE(called);
    }
}

}  // namespace
