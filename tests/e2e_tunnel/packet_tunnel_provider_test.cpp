// The reference provider's side of the contract, frame by frame, with its journal
// in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "peers/packet_tunnel/packet_tunnel_provider.h"
#include "platform/network_extension/live/provider_protocol.h"
#include "tests/e2e_tunnel/temporary_root.h"

namespace {

namespace pp = platform::network_extension::provider_protocol;
using nlohmann::json;
using peers::packet_tunnel::PacketTunnelProvider;
using peers::packet_tunnel::ProviderJournal;

// kStatus is used twice here: as the kind of the frame and as the key that holds the state's name.
json status(const char* name) { return {{pp::kKind, pp::kStatus}, {pp::kStatus, name}}; }

// The text travels as raw bytes in a binary value, so a test can also send a body that is not
// JSON, such as "{not json".
json message(std::uint64_t id, const std::string& text) {
    return {{pp::kKind, pp::kMessage},
            {pp::kId, id},
            {pp::kData, json::binary(std::vector<std::uint8_t>(text.begin(), text.end()))}};
}

// The answer a frame carries, parsed; a discarded value when it is not one.
json answerOf(const std::vector<json>& replies, std::uint64_t id) {
    // The size is tested first because replies[0] must exist before it is read. A discarded value
    // equals none of the expected answers, so a wrong reply shows up as a failed comparison in the
    // caller.
    if (replies.size() != 1 || replies[0][pp::kKind] != pp::kAnswer || replies[0][pp::kId] != id)
        return json(json::value_t::discarded);
    // get_binary throws when the data is not a binary value, so an answer sent as a plain string
    // fails the test.
    const auto& data = replies[0][pp::kData].get_binary();
    return json::parse(data.begin(), data.end(), nullptr, false);
}

// Each test gets a new folder and a new provider. The root must stay declared before the provider:
// its path is needed to build the journal, and members are destroyed in reverse order, so the
// folder outlives the provider.
class PacketTunnelProviderTest : public ::testing::Test {
protected:
    std::vector<json> start(const json& options) {
        return provider.handle({{pp::kKind, pp::kStart}, {pp::kOptions, options}});
    }

    e2e_tunnel::TemporaryRoot root;
    PacketTunnelProvider provider{ProviderJournal(root.journalPath())};
};

TEST_F(PacketTunnelProviderTest, StartsWithOrWithoutTlsModeAndRecordsTheOptionsWithTheTokenMasked) {
    for (const bool withTlsMode : {true, false}) {
        SCOPED_TRACE(withTlsMode ? "with tlsMode" : "without tlsMode");
        // Each pass has its own folder and provider, otherwise the second start would add to the
        // first one's journal and the size of 1 checked below would not hold.
        e2e_tunnel::TemporaryRoot folder;
        PacketTunnelProvider fresh{ProviderJournal(folder.journalPath())};
        json options = {{"ip", "198.51.100.7"}, {"token", "secret"}};
        if (withTlsMode) options["tlsMode"] = "1";

        // Both states come back from the single start call, in this order.
        EXPECT_EQ(fresh.handle({{pp::kKind, pp::kStart}, {pp::kOptions, options}}),
                  (std::vector<json>{status("connecting"), status("connected")}));
        // The object that was sent becomes the expected entry with one change, so every other
        // option must be journalled as given. The six letters of "secret" turn into eight
        // asterisks, so the mask does not give away the token's length.
        options["token"] = "********";
        const auto journal = folder.journal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0], (json{{"method", "start"}, {"args", options}}));
        struct stat info {};
        ASSERT_EQ(::stat(folder.journalPath().c_str(), &info), 0);
        // st_mode also holds the file type, so it is cut to the permission bits: read and write
        // for the owner, nothing for anyone else.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST_F(PacketTunnelProviderTest, AnswersEveryMessageAndRecordsOnlyTheFourCommands) {
    // The start is journalled too, so the first case finds one entry and the journal holds five
    // after the four commands.
    start(json::object());
    struct Case {
        std::string text;
        json answer;
        json recorded;  // null: nothing recorded
    };
    // For a command, "cmd" becomes the method and the remaining keys become the args, with the
    // token masked. The refused texts fall in two groups: an object whose cmd is unknown or
    // absent, and text that is not an object, whether valid JSON like the array or not JSON at
    // all.
    const std::vector<Case> cases = {
        {R"({"cmd": "sethive", "ip":"a", "port":"1", "hive":"h", "dnsProtocol":"tls", )"
         R"("uploadSpeedLimit":"0", "downloadSpeedLimit":"0", "ipv6Enable":"off"})",
         {{"ok", true}},
         {{"method", "sethive"},
          {"args", {{"ip", "a"}, {"port", "1"}, {"hive", "h"}, {"dnsProtocol", "tls"}, {"uploadSpeedLimit", "0"},
                    {"downloadSpeedLimit", "0"}, {"ipv6Enable", "off"}}}}},
        {R"({"cmd": "settoken", "app":"a", "uid":"u", "token":"secret", "device":"d", "version":"v"})",
         {{"ok", true}},
         {{"method", "settoken"},
          {"args", {{"app", "a"}, {"uid", "u"}, {"token", "********"}, {"device", "d"}, {"version", "v"}}}}},
        {R"({"cmd": "setforce", "state":"1"})", {{"ok", true}}, {{"method", "setforce"}, {"args", {{"state", "1"}}}}},
        {R"({"cmd": "setrule", "rules":"a\"b"})",
         {{"ok", true}},
         {{"method", "setrule"}, {"args", {{"rules", "a\"b"}}}}},
        {R"({"cmd": "reboot"})", {{"ok", false}, {"error", "unknown command"}}, nullptr},
        {R"({"state": "1"})", {{"ok", false}, {"error", "unknown command"}}, nullptr},
        {R"(["setforce"])", {{"ok", false}, {"error", "not a JSON object"}}, nullptr},
        {"{not json", {{"ok", false}, {"error", "not a JSON object"}}, nullptr},
    };
    std::uint64_t id = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto before = root.journal().size();
        // The ids run from 41 to 48, one for each case, so an answer carrying an earlier id is not
        // accepted.
        ++id;
        EXPECT_EQ(answerOf(provider.handle(message(id, c.text)), id), c.answer);
        const auto journal = root.journal();
        if (c.recorded.is_null()) {
            EXPECT_EQ(journal.size(), before);
        } else {
            // The size is asserted before the last entry is read, so a command that was not
            // journalled cannot pass on the strength of an older entry.
            ASSERT_EQ(journal.size(), before + 1);
            EXPECT_EQ(journal.back(), c.recorded);
        }
    }
    // A refused command is answered and the provider carries on, whereas a malformed frame ends it
    // (see ALinkThatEndsOrBreaksTheProtocolFinishesIt).
    EXPECT_FALSE(provider.finished());
}

TEST_F(PacketTunnelProviderTest, StopReportsTheWayDownAndFinishes) {
    start(json::object());
    EXPECT_EQ(provider.handle({{pp::kKind, pp::kStop}}),
              (std::vector<json>{status("disconnecting"), status("disconnected")}));
    EXPECT_TRUE(provider.finished());
    // The link closing after a stop must not be journalled as a second stop; the two checks below
    // would see an entry with a reason, or a count of 2.
    provider.linkClosed();
    EXPECT_EQ(root.journal().back(), (json{{"method", "stop"}, {"args", json::object()}}));
    EXPECT_EQ(root.journalOf("stop").size(), 1u);
}

TEST_F(PacketTunnelProviderTest, ALinkThatEndsOrBreaksTheProtocolFinishesIt) {
    struct Case {
        const char* name;
        bool started;
        json frame;  // null: the link closes instead
        json recorded;
    };
    // After a start, each ending is journalled as a stop with its reason. Before one, even a
    // well-formed setforce finishes the provider and leaves the journal empty, as there is no
    // start for a stop to match.
    const Case cases[] = {
        {"link closed", true, nullptr, {{"method", "stop"}, {"args", {{"reason", "link closed"}}}}},
        {"unknown kind", true, {{pp::kKind, "reboot"}}, {{"method", "stop"}, {"args", {{"reason", "protocol error"}}}}},
        {"message without id", true, {{pp::kKind, pp::kMessage}},
         {{"method", "stop"}, {"args", {{"reason", "protocol error"}}}}},
        {"message before the start", false, message(1, R"({"cmd": "setforce", "state":"1"})"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e_tunnel::TemporaryRoot folder;
        PacketTunnelProvider fresh{ProviderJournal(folder.journalPath())};
        if (c.started) fresh.handle({{pp::kKind, pp::kStart}, {pp::kOptions, json::object()}});
        // A frame that breaks the protocol gets no reply at all, neither an answer nor a status on
        // the way down.
        if (c.frame.is_null()) fresh.linkClosed();
        else EXPECT_TRUE(fresh.handle(c.frame).empty());
        EXPECT_TRUE(fresh.finished());
        const auto journal = folder.journal();
        if (c.recorded.is_null()) {
            EXPECT_TRUE(journal.empty());
        } else {
            ASSERT_FALSE(journal.empty());
            EXPECT_EQ(journal.back(), c.recorded);
        }
    }
}

}  // namespace
