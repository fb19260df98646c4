// The helper protocol's table, exercised row by row: every message goes from the
// host's proxy through the helper's export and back with its values intact and its
// wire form unchanged, and every malformed message is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "helper_client/helper_export.h"
#include "helper_client/helper_protocol_table.h"
#include "helper_client/helper_proxy.h"
#include "helper_client/helper_wire.h"
#include "helper_client/protocol_forwarder.h"
#include "helper_client/vdrxpc.h"
#include "platform/simulated/simulated_platform.h"
#include "tests/support/simulated_helper.h"

using helper_client::VDRHelperProtocol;
using platform::foundation::Error;
using platform::xpc::Message;
using test_support::HelperCall;
namespace protocol = helper_client::protocol;

namespace {

const std::string kLib = "/Applications/Vandrel.app/Contents/Frameworks/core.dylib";

// One call and all that must come of it. send receives the replies by reference and its blocks
// append to them later, when the clock runs, so the vector has to outlive that run.
struct RoundTrip {
    const char* name;
    std::function<void(VDRHelperProtocol&, std::vector<std::string>&)> send;
    HelperCall received;
    std::vector<std::string> replies;
};

// Every method goes from the host's proxy through simulated XPC to the helper's
// side and its reply comes back, with every value intact.
TEST(HelperWire, EveryMethodAndReplyRoundTrips) {
    // Makes the block for a reply without values. It keeps a reference to the caller's vector, not
    // a copy, so "done" lands in the list the test compares.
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
             // The arguments all differ from one another, so two that were swapped on the way
             // would show.
             p.setHive(kLib, "10.0.0.1", "443", "eu-1", "tls", "6400", "0", "off", done(r));
         },
         {"setHive", {kLib, "10.0.0.1", "443", "eu-1", "tls", "6400", "0", "off"}}, {"done"}},
        {"setToken",
         [&](VDRHelperProtocol& p, auto& r) {
             // The token holds a letter outside ASCII, a quote and a line break, which the
             // encoding has to carry and give back unchanged.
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
             // The lowest 32-bit number shows that the sign and the full width survive; the helper
             // records it as the text -2147483648.
             p.inAppUpdateWithPath("/tmp/Vandrel.pkg", std::numeric_limits<std::int32_t>::min(),
                                   [&r](std::optional<Error> e) { r.push_back(e ? e->description() : "none"); });
         },
         {"inAppUpdateWithPath", {"/tmp/Vandrel.pkg", "-2147483648"}},
         {"Error Domain=InstallerDomain Code=12 \"Bad signature\" UserInfo={NSLocalizedDescription=Bad signature}"}},
        {"exitHelper", [](VDRHelperProtocol& p, auto&) { p.exitHelper(); }, {"exitHelper", {}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new platform for each case keeps the recorded calls down to the single one expected
        // below.
        platform::SimulatedPlatform sim;
        test_support::SimulatedHelper helper(sim);
        helper.install();
        // The answers are values the test can recognize, so one that was lost or put in the wrong
        // place changes the text: version 2.3 and build 230 have to come back as "2.3|230".
        helper.setVersion("2.3");
        helper.setBuild("230");
        helper.setAccessReply(false, "E1", "TunnelInit");
        helper.setTunnelVersion("7.7.7");
        helper.setUpdateError(Error("InstallerDomain", 12, "Bad signature"));
        // The client is a temporary and is gone after this line, so the proxy must keep the
        // connection working without it.
        auto proxy = helper_client::VDRXPC().connectHelper({});

        std::vector<std::string> replies;
        c.send(*proxy, replies);
        // Runs delayed tasks too, so a reply that came twice would also be in the list.
        sim.clock().fastForwardUntilNoTasksRemain();
        EXPECT_EQ(helper.calls(), (std::vector<HelperCall>{c.received}));
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(helper.rejectedMessages(), 0u);
    }
}

// --- the table, row by row ---------------------------------------------------------

// A value of each type the protocol carries, told apart by name and variant.
template <typename T>
T sample(std::string_view name, int variant) {
    // The text carries its field's name, so swapped fields differ: "lib=0" in the place of
    // "token=0" is noticed.
    if constexpr (std::is_same_v<T, std::string>) {
        return std::string(name) + "=" + std::to_string(variant);
    } else if constexpr (std::is_same_v<T, bool>) {
        // Values that cannot carry a name cover their extremes between the variants: 0 gives true,
        // the lowest number and an error, 1 gives false, the highest number and no error.
        return variant == 0;
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return variant == 0 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    } else if constexpr (std::is_same_v<T, std::optional<Error>>) {
        return variant == 0 ? std::optional<Error>(Error("InstallerDomain", 12, "Bad signature")) : std::nullopt;
    } else {
        // The condition depends on T, so it fails only if this branch is used: a new type in the
        // protocol stops the build until it is given a sample.
        static_assert(sizeof(T) == 0, "a sample of every type the protocol carries");
    }
}

// One sample per name, as `Tuple`'s types.
template <typename Tuple, std::size_t N>
Tuple samples(const std::array<std::string_view, N>& names, int variant) {
    // Expands to one sample per name, its type taken from the same place in the tuple: the names
    // lib and state with variant 0 give Tuple{"lib=0", "state=0"}. More names than types do not
    // compile.
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return Tuple{sample<std::tuple_element_t<I, Tuple>>(names[I], variant)...};
    }(std::make_index_sequence<N>{});
}

// Values as the test writes them, independently of the wire's own text form.
std::string describe(const std::string& value) { return '"' + value + '"'; }
// A string literal would end up here, since a pointer turns into bool before it turns into
// std::string. Text has to be passed as std::string to be described as text.
std::string describe(bool value) { return value ? "yes" : "no"; }
std::string describe(std::int32_t value) { return "#" + std::to_string(value); }
std::string describe(const std::optional<Error>& error) { return error ? error->description() : "no error"; }
// Gives the same list that Recorder::call makes from its arguments, so what was sent and what was
// recorded can be compared directly.
template <typename... Values>
std::vector<std::string> describeAll(const std::tuple<Values...>& values) {
    return std::apply([](const auto&... v) { return std::vector<std::string>{describe(v)...}; }, values);
}

// A helper behind the export that records every call with its arguments and answers
// with the sample values of its reply.
class Recorder : public helper_client::ProtocolForwarder<Recorder> {
public:
    // The variant selects the reply values, so a test that checks replies has to build its
    // expected ones with the same variant.
    explicit Recorder(int variant = 0) : variant_(variant) {}
    std::vector<HelperCall> calls;

private:
    // The base class calls the private call below, which it can do only as a friend.
    friend class helper_client::ProtocolForwarder<Recorder>;

    // The forwarder leads calls of the protocol's methods here, with the method's row of the table
    // as the first argument. The reply is given before call returns, so tests with a recorder need
    // no clock. For a row without a reply the block is not touched.
    template <typename Method, typename... Args>
    void call(const Method& method, typename Method::Block block, const Args&... args) {
        calls.push_back({std::string(method.name), {describe(args)...}});
        if constexpr (Method::kHasReply)
            std::apply(std::move(block), samples<typename Method::BlockValues>(method.reply.fields, variant_));
    }

    int variant_;
};

// A remote whose messages go straight to a helper's export, and its replies
// straight back; it keeps both as they travel.
class Loopback : public platform::xpc::RemoteProxy {
public:
    explicit Loopback(std::shared_ptr<VDRHelperProtocol> helper) : export_(std::move(helper)) {}

    bool conformsTo(const std::string&) const override { return true; }
    // The null handler stands for a message sent without asking for a reply.
    void send(Message message) override {
        requests.push_back(message);
        EXPECT_TRUE(export_.handle(message, nullptr));
    }
    void send(Message message, platform::xpc::ReplyHandler reply) override {
        requests.push_back(message);
        // The block is mutable because calling the handler moves it out, which allows one answer
        // only. Capturing this is sound as long as the helper answers before handle returns, as
        // Recorder does.
        EXPECT_TRUE(export_.handle(message, [this, reply = std::move(reply)](Message answer) mutable {
            replies.push_back(answer);
            std::move(reply)(std::move(answer));
        }));
    }

    std::vector<Message> requests;
    std::vector<Message> replies;

private:
    helper_client::HelperExport export_;
};

// The wire form of every message with the first variant's samples, as peers and
// stored captures have it: these must never change.
struct WireForm {
    // Both are the exact text that dump() gives: no spaces, and keys in alphabetical order, so
    // "args" comes before "method" whatever order a row lists its fields in.
    const char* request;
    const char* reply;  // nothing: sent without asking for one
};
// std::less<> lets find look up a row's name without first building a std::string from it. A
// method added to the protocol needs an entry here too, or the next test fails.
const std::map<std::string, WireForm, std::less<>> kWireForms = {
    {"exitHelper", {R"({"args":{},"method":"exitHelper"})", nullptr}},
    {"getVersionWithCompletion",
     {R"({"args":{},"method":"getVersionWithCompletion"})", R"({"build":"build=0","version":"version=0"})"}},
    {"access", {R"({"args":{"lib":"lib=0"},"method":"access"})", R"({"code":"code=0","name":"name=0","ok":true})"}},
    {"tunnelInit",
     {R"({"args":{"deviceApp":"deviceApp=0","deviceBrand":"deviceBrand=0","deviceModel":"deviceModel=0",)"
      R"("deviceName":"deviceName=0","deviceOsVersion":"deviceOsVersion=0","lib":"lib=0"},"method":"tunnelInit"})",
      "{}"}},
    {"getTunnelVersion", {R"({"args":{"lib":"lib=0"},"method":"getTunnelVersion"})", R"({"text":"text=0"})"}},
    {"iosOn",
     {R"({"args":{"dnsMode":"dnsMode=0","lib":"lib=0","tlsMode":"tlsMode=0","useProxy":true},"method":"iosOn"})",
      "{}"}},
    {"iosOff", {R"({"args":{"lib":"lib=0"},"method":"iosOff"})", "{}"}},
    {"setHive",
     {R"({"args":{"dnsProtocol":"dnsProtocol=0","downloadSpeedLimit":"downloadSpeedLimit=0","hive":"hive=0",)"
      R"("ip":"ip=0","ipv6Enable":"ipv6Enable=0","lib":"lib=0","port":"port=0",)"
      R"("uploadSpeedLimit":"uploadSpeedLimit=0"},"method":"setHive"})",
      "{}"}},
    {"setToken",
     {R"({"args":{"app":"app=0","device":"device=0","lib":"lib=0","token":"token=0","uid":"uid=0",)"
      R"("version":"version=0"},"method":"setToken"})",
      "{}"}},
    {"setForce", {R"({"args":{"lib":"lib=0","state":"state=0"},"method":"setForce"})", "{}"}},
    {"setRule", {R"({"args":{"lib":"lib=0","rules":"rules=0"},"method":"setRule"})", "{}"}},
    {"inAppUpdateWithPath",
     {R"({"args":{"path":"path=0","processID":-2147483648},"method":"inAppUpdateWithPath"})",
      R"({"error":{"code":12,"domain":"InstallerDomain","localizedDescription":"Bad signature"}})"}},
};

TEST(HelperProtocolTable, NamesEveryMessageOfTheWireFormOnce) {
    std::vector<std::string> rows;
    protocol::forEachMethod([&](const auto& method) { rows.emplace_back(method.name); });
    std::vector<std::string> known;
    for (const auto& [name, form] : kWireForms) known.push_back(name);
    // The map is already in name order, while the rows come in the table's order. Duplicates stay
    // in the list, so a name that two rows share makes it differ from the known ones.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, known);
}

// Every row, called on the host's proxy through its member function, is encoded,
// decoded by the export into the same call on the helper, and its reply comes back
// into the block with every value intact; the first variant's messages are compared
// with their wire form.
TEST(HelperProtocolTable, EveryRowRoundTripsThroughProxyAndExport) {
    for (int variant : {0, 1}) {
        protocol::forEachMethod([&](const auto& method) {
            using Method = std::remove_cvref_t<decltype(method)>;
            SCOPED_TRACE(std::string(method.name) + ", variant " + std::to_string(variant));
            // Made anew for each row and variant, so the recorder and the loopback hold the
            // traffic of this one call.
            auto recorder = std::make_shared<Recorder>(variant);
            auto loopback = std::make_shared<Loopback>(recorder);
            helper_client::HelperProxy proxy(loopback);
            const auto args = samples<typename Method::Arguments>(method.argumentNames(), variant);

            // Tells a block that never ran from one that ran without values: an empty reply leaves
            // an empty vector here, a lost one leaves nothing.
            std::optional<std::vector<std::string>> replied;
            std::apply(
                [&](const auto&... a) {
                    // The call goes through the row's own member pointer, so a row tied to the
                    // wrong function shows up as a wrong name in the recorder. A method without a
                    // reply takes no block, hence the two forms.
                    if constexpr (Method::kHasReply) {
                        (proxy.*method.member)(a..., [&](auto... values) { replied = std::vector<std::string>{describe(values)...}; });
                    } else {
                        (proxy.*method.member)(a...);
                    }
                },
                args);

            EXPECT_EQ(recorder->calls, (std::vector<HelperCall>{{std::string(method.name), describeAll(args)}}));
            // A failed ASSERT returns from this lambda alone: it protects the indexing below and
            // ends the checks of this row, while the other rows still run.
            ASSERT_EQ(loopback->requests.size(), 1u);
            const auto form = kWireForms.find(method.name);
            ASSERT_NE(form, kWireForms.end());
            // The stored forms are written with variant 0's samples, so variant 1 is checked by
            // its round trip alone.
            if (variant == 0) {
                EXPECT_EQ(loopback->requests[0].dump(), form->second.request);
            }
            if constexpr (Method::kHasReply) {
                ASSERT_EQ(loopback->replies.size(), 1u);
                if (variant == 0) {
                    EXPECT_EQ(loopback->replies[0].dump(), form->second.reply);
                }
                EXPECT_EQ(replied,
                          describeAll(samples<typename Method::BlockValues>(method.reply.fields, variant)));
            } else {
                // Holds the stored form and the row to the same answer: a null reply form belongs
                // only to a method that asks for none.
                EXPECT_EQ(form->second.reply, nullptr);
                EXPECT_TRUE(loopback->replies.empty());
            }
        });
    }
}

// Values of another JSON type than the argument's, or out of its range.
template <typename T>
std::vector<Message> mistyped() {
    if constexpr (std::is_same_v<T, std::string>) {
        // The list and the object both hold text, which must not be dug out and taken as the
        // argument.
        return {Message(7), Message(nullptr), Message(true), Message::array({"x"}), Message{{"x", "y"}}};
    } else if constexpr (std::is_same_v<T, bool>) {
        // The text "true" and the number 1 are what a lenient reader would convert to a bool; here
        // both have to be refused.
        return {Message("true"), Message(1), Message(nullptr)};
    } else {
        static_assert(std::is_same_v<T, std::int32_t>);
        // The two values just outside the range, 2147483648 and -2147483649, are worked out in 64
        // bits because the 32-bit sums would overflow. The largest unsigned 64-bit number would
        // become -1 if it were narrowed before the range check, and so slip through.
        return {Message("42"),
                Message(1.5),
                Message(true),
                Message(nullptr),
                Message(static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1),
                Message(static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min()) - 1),
                Message(std::numeric_limits<std::uint64_t>::max())};
    }
}

// A message the export must refuse, and why.
struct Refusal {
    std::string why;
    Message message;
};

// From every row's well-formed request: each argument missing, each mistyped, and
// one argument too many.
std::vector<Refusal> refusalsFromTheTable() {
    std::vector<Refusal> refusals;
    protocol::forEachMethod([&](const auto& method) {
        using Method = std::remove_cvref_t<decltype(method)>;
        const std::string name(method.name);
        // Each refusal is a copy of this well-formed request with a single change, so that change
        // must be what causes it.
        const auto valid = std::apply([&](const auto&... a) { return method.request(a...); },
                                      samples<typename Method::Arguments>(method.argumentNames(), 0));
        auto extra = valid;
        extra["args"]["unexpected"] = "";
        refusals.push_back({name + " with an extra argument", extra});
        // The arguments are walked at compile time because mistyped needs each one's type. The
        // comma fold runs the inner lambda once per argument, and not at all for a row without
        // any, which then gives just the extra-argument case. setForce, with two texts, gives 1 +
        // 2 * (1 + 5) = 13 refusals.
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    const std::string argument(method.arguments[I].name);
                    auto missing = valid;
                    missing["args"].erase(argument);
                    refusals.push_back({name + " without " + argument, missing});
                    for (const auto& wrong : mistyped<std::tuple_element_t<I, typename Method::Arguments>>()) {
                        auto changed = valid;
                        changed["args"][argument] = wrong;
                        refusals.push_back({name + " with " + argument + " " + wrong.dump(), changed});
                    }
                }(),
                ...);
        }(std::make_index_sequence<std::tuple_size_v<typename Method::Arguments>>{});
    });
    return refusals;
}

// Messages no row describes, or not requests at all.
std::vector<Refusal> refusalsOfTheEnvelope() {
    // A request is an object with a method name, an args object and nothing else. The objects here
    // that name iosOff each differ from its valid request in one place, so that place has to cause
    // the refusal.
    return {
        {"null", Message()},
        {"a bare name", Message("iosOff")},
        {"a list", Message::array({"iosOff", {{"lib", "x"}}})},
        {"no method", Message{{"args", {{"lib", "x"}}}}},
        {"a method that is not a name", Message{{"method", 7}, {"args", {{"lib", "x"}}}}},
        {"arguments as a list", Message{{"method", "iosOff"}, {"args", Message::array({"x"})}}},
        {"no arguments", Message{{"method", "iosOff"}}},
        {"a field besides method and args", Message{{"method", "iosOff"}, {"args", {{"lib", "x"}}}, {"extra", 1}}},
        {"an unknown method", Message{{"method", "format"}, {"args", Message::object()}}},
        {"a method named in another case", Message{{"method", "IOSOFF"}, {"args", {{"lib", "x"}}}}},
        {"an empty method name", Message{{"method", ""}, {"args", Message::object()}}},
    };
}

TEST(HelperProtocolTable, MalformedMessagesCallNothingAndGetNoReply) {
    auto refusals = refusalsOfTheEnvelope();
    for (auto& r : refusalsFromTheTable()) refusals.push_back(std::move(r));
    auto recorder = std::make_shared<Recorder>();
    // One recorder stands behind all the refusals, so the single check after the loop covers every
    // one of them.
    helper_client::HelperExport server(recorder);
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.why + ": " + r.message.dump());
        bool replied = false;
        // The result is the only sign of a refusal: the handler is left uncalled, and telling the
        // sender is up to whoever called handle.
        EXPECT_FALSE(server.handle(r.message, [&](Message) { replied = true; }));
        EXPECT_FALSE(replied);
    }
    EXPECT_TRUE(recorder->calls.empty());
}

TEST(HelperProtocolTable, AMalformedMessageThatWantsAReplyFailsAndTheConnectionServesOn) {
    platform::SimulatedPlatform sim;
    test_support::SimulatedHelper helper(sim);
    helper.install();
    // The connection is set up by hand because the typed proxy from connectHelper offers no way to
    // send a malformed message.
    auto connection = platform::xpc::makeConnection(helper_client::kHelperMachServiceName,
                                                    platform::xpc::ConnectionOptions::Privileged);
    connection->setRemoteObjectInterface(helper_client::kHelperProtocolName);
    connection->resume();
    // Errors and replies share one list, so their order is checked along with their number.
    std::vector<std::string> events;
    auto raw = connection->remoteObjectProxyWithErrorHandler(
        [&](Error e) { events.push_back("error " + std::to_string(e.code())); });
    // A method that no row has, an argument too many, and a number too wide for 32 bits: 1LL << 40
    // is 1099511627776.
    const Message malformed[] = {
        {{"method", "format"}, {"args", Message::object()}},
        {{"method", "iosOff"}, {"args", {{"lib", "x"}, {"extra", "y"}}}},
        {{"method", "inAppUpdateWithPath"}, {"args", {{"path", "/p"}, {"processID", 1LL << 40}}}},
    };
    for (const auto& m : malformed) raw->send(m, [&](Message) { events.push_back("reply"); });
    // The valid message goes last on the same connection, so its reply shows that the three
    // refusals did not close it.
    raw->send(Message{{"method", "iosOff"}, {"args", {{"lib", "x"}}}}, [&](Message) { events.push_back("reply"); });
    sim.clock().runUntilIdle();
    // Each refused message brings an error of its own, so no sender is left waiting for a reply
    // that will not come.
    EXPECT_EQ(events, (std::vector<std::string>{"error 4099", "error 4099", "error 4099", "reply"}));
    EXPECT_EQ(helper.rejectedMessages(), 3u);
}

TEST(HelperProtocolTable, ProcessIdentifiersAtTheEdgesOfTheirRangeAreAccepted) {
    // Only the range counts: negative numbers and 0 go through, whether or not a process could
    // have them.
    const std::int32_t pids[] = {std::numeric_limits<std::int32_t>::min(), -1, 0,
                                 std::numeric_limits<std::int32_t>::max()};
    for (std::int32_t pid : pids) {
        SCOPED_TRACE(pid);
        // Variant 1 answers without an error, which is why the reply expected below holds null.
        auto recorder = std::make_shared<Recorder>(1);
        helper_client::HelperExport server(recorder);
        std::optional<Message> reply;
        EXPECT_TRUE(server.handle(protocol::inAppUpdateWithPath.request(std::string("/p"), pid),
                                  [&](Message m) { reply = std::move(m); }));
        // describe puts text in quotes and a # before a number, so -1 is recorded as "#-1".
        EXPECT_EQ(recorder->calls, (std::vector<HelperCall>{{"inAppUpdateWithPath", {"\"/p\"", describe(pid)}}}));
        // Success travels as an error field holding null. An empty object would not do, since a
        // reply without the field counts as malformed.
        EXPECT_EQ(reply, (Message{{"error", nullptr}}));
    }
}

TEST(HelperProtocolTable, ErrorsKeepDomainCodeAndDescription) {
    const auto& update = protocol::inAppUpdateWithPath;
    // The second error is made without a description, the third with an empty one and the largest
    // 64-bit code, so absent text, empty text and wide numbers all have to pass.
    const Error cases[] = {Error("InstallerDomain", 12, "Bad signature"), Error("NSPOSIXErrorDomain", -1),
                           Error("", std::numeric_limits<std::int64_t>::max(), "")};
    for (const auto& e : cases) {
        SCOPED_TRACE(e.description());
        // The row writes and reads the reply itself, with no proxy or export between, so a failure
        // here points at the row's own encoding.
        const auto read = update.readReply(update.replyMessage(std::optional<Error>(e)));
        ASSERT_TRUE(read.isWellFormed());
        const auto& error = std::get<0>(read.values());
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, e);
        // Compared separately, so a lost or added user info is noticed even if equality does not
        // look at it.
        EXPECT_EQ(error->hasUserInfo(), e.hasUserInfo());
    }
    // No error is a well-formed reply that reports success, not a malformed one.
    const auto none = update.readReply(update.replyMessage(std::optional<Error>()));
    ASSERT_TRUE(none.isWellFormed());
    EXPECT_FALSE(std::get<0>(none.values()));
}

// A proxy whose "helper" answers every message with a fixed reply.
class FixedReplyProxy : public platform::xpc::RemoteProxy {
public:
    explicit FixedReplyProxy(Message reply) : reply_(std::move(reply)) {}
    bool conformsTo(const std::string&) const override { return true; }
    void send(Message) override {}
    // Answers before send returns, so the test can look at the outcome right after the call.
    void send(Message, platform::xpc::ReplyHandler reply) override { std::move(reply)(reply_); }

private:
    Message reply_;
};

TEST(HelperProtocolTable, MalformedRepliesAreDroppedLikeLostOnes) {
    struct Case {
        const char* name;
        Message reply;
        // Calls the method whose reply the case breaks, with a block that does no more than set
        // the flag.
        std::function<void(VDRHelperProtocol&, bool&)> send;
    };
    // The last case has no error field at all. A field holding null reports success, so its
    // absence must not be taken for the same thing.
    const Case cases[] = {
        {"version without build", Message{{"version", "1"}},
         [](VDRHelperProtocol& p, bool& called) { p.getVersionWithCompletion([&](auto, auto) { called = true; }); }},
        {"version as numbers", Message{{"version", 1}, {"build", 2}},
         [](VDRHelperProtocol& p, bool& called) { p.getVersionWithCompletion([&](auto, auto) { called = true; }); }},
        {"version with an extra field", Message{{"version", "1"}, {"build", "2"}, {"date", "today"}},
         [](VDRHelperProtocol& p, bool& called) { p.getVersionWithCompletion([&](auto, auto) { called = true; }); }},
        {"access ok as text", Message{{"ok", "yes"}, {"code", ""}, {"name", ""}},
         [](VDRHelperProtocol& p, bool& called) { p.access("l", [&](auto, auto, auto) { called = true; }); }},
        {"text missing", Message::object(),
         [](VDRHelperProtocol& p, bool& called) { p.getTunnelVersion("l", [&](auto) { called = true; }); }},
        {"text as a number", Message{{"text", 3}},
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
        // Dropped means silent: the block is not run with default values either, so a caller
        // cannot mistake a malformed reply for a real one.
        EXPECT_FALSE(called);
    }
}

}  // namespace
