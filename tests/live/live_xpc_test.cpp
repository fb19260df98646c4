// What only the live transport does (the contract itself is in xpc_contract_test):
// the frame limits as bytes on the socket, and the socket a launcher hands over.
// Real Unix-domain sockets in a temporary system root, a listener in this process.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/live/io/file_descriptor.h"
#include "platform/live/system_root.h"
#include "platform/xpc/live/live_listener.h"
#include "platform/xpc/live/live_xpc.h"
#include "platform/xpc/live/service_limits.h"
#include "platform/xpc/live/service_socket.h"
#include "platform/xpc/message_json.h"
#include "platform/xpc/xpc.h"
#include "tests/live/journal.h"
#include "tests/live/live_system.h"
#include "tests/support/raw_peer.h"

namespace {

namespace xpc = platform::xpc;
using live_test::Journal;
using live_test::LiveSystem;
using Json = nlohmann::json;
using platform::live::FileDescriptor;

constexpr const char* kService = "com.vandrel.live-test";

// A service in this process: "echo" replies with its "value" (and is counted), "big"
// with a reply over the frame limit, anything else is noted.
class TestService {
public:
    explicit TestService(LiveSystem& system, std::optional<xpc::ServiceLimits> limits = std::nullopt)
        : journal_(std::make_shared<Journal>(system)), listener_(system.xpc().makeListener(kService)) {
        if (limits) std::dynamic_pointer_cast<xpc::LiveListener>(listener_)->setLimits(*limits);
        listener_->setExportedHandler([journal = journal_, echoes = echoes_](const xpc::Message& m,
                                                                           xpc::ReplyHandler reply) {
            const auto* opField = m.find("op");
            const std::string op = opField && opField->asString() ? *opField->asString() : "";
            if (op == "echo") {
                ++*echoes;
                return std::move(reply)(m.find("value") ? *m.find("value") : xpc::Message());
            }
            if (op == "big") return std::move(reply)(std::string(xpc::kMaxMessageBytes, 'x'));
            journal->add(op + (reply ? " with reply" : ""));
        });
        listener_->resume();
    }

    Journal& journal() { return *journal_; }
    int echoes() const { return *echoes_; }

private:
    // Shared with the handler, for a request still being handled as the test ends.
    std::shared_ptr<Journal> journal_;
    std::shared_ptr<std::atomic<int>> echoes_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<xpc::Listener> listener_;
};

xpc::Message echo(const xpc::Message& value) { return xpc::Message{{"op", "echo"}, {"value", value}}; }

class LiveXpcTest : public ::testing::Test {
protected:
    // A resumed connection whose handlers write to `journal`, and its proxy.
    std::shared_ptr<xpc::RemoteProxy> connect(Journal& journal) {
        auto connection = system_.xpc().makeConnection(kService, xpc::ConnectionOptions::None);
        connection->setInterruptionHandler(journal.note("interrupted"));
        connection->setInvalidationHandler(journal.note("invalidated"));
        connection->resume();
        return connection->remoteObjectProxyWithErrorHandler(journal.errors());
    }

    LiveSystem system_;
};

using test_support::RawPeer;

std::vector<std::uint8_t> frame(std::uint32_t announced, std::vector<std::uint8_t> body = {}) {
    return RawPeer::frame(announced, std::move(body));
}

std::vector<std::uint8_t> frameOf(const std::vector<std::uint8_t>& body) {
    return frame(static_cast<std::uint32_t>(body.size()), body);
}

TEST_F(LiveXpcTest, AFrameThatIsTooLongOrDoesNotDecodeClosesOnlyItsConnection) {
    std::vector<std::uint8_t> nested(100000, 0x81);  // arrays of one array, far too deep
    nested.push_back(0x00);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"announces 4 GiB", frame(0xFFFFFFFFu)},
        {"announces one byte over the limit", frame(static_cast<std::uint32_t>(xpc::kMaxMessageBytes) + 1)},
        {"announces nothing", frame(0)},
        {"not CBOR", frameOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"CBOR cut short", frameOf({0x82, 0x01})},
        {"nested too deep", frameOf(nested)},
        {"not an envelope", frameOf(Json::to_cbor(Json(42)))},
        {"an envelope without its reply flag", frameOf(Json::to_cbor(Json{{"id", 1}, {"body", 1}}))},
    };
    TestService service(system_);
    const auto path = *xpc::ServiceSocket::pathFor(kService);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer client(path);
        ASSERT_TRUE(client.connected());
        client.write(c.bytes);
        EXPECT_TRUE(client.closedByPeer());
    }

    // The service still serves.
    Journal journal(system_);
    auto proxy = connect(journal);
    proxy->send(echo("still here"), journal.replies());
    ASSERT_TRUE(journal.await());
    EXPECT_EQ(journal.events(), std::vector<std::string>{"reply \"still here\""});
    EXPECT_TRUE(service.journal().events().empty());
}

// A request goes out as soon as the socket connects, before the greeting; a service
// that closes without greeting has read none of it, and it reaches the next once.
TEST_F(LiveXpcTest, ARequestSentBeforeTheGreetingReachesTheServiceStartedAfterOneThatClosedUngreeted) {
    system_.setEnvironment(platform::live::kPrivilegedUidVariable, std::to_string(::getuid()));
    // A service that is ending: it takes the connection and closes it ungreeted.
    FileDescriptor ending(xpc::ServiceSocket::bind(*xpc::ServiceSocket::pathFor(kService)).release());

    std::unique_ptr<TestService> next;
    std::atomic<int> starts{0};
    xpc::LiveXpc client([&](const std::string&) {
        ++starts;
        next = std::make_unique<TestService>(system_);  // in place of the stale socket
    });
    Journal journal(system_);
    auto connection = client.makeConnection(kService, xpc::ConnectionOptions::Privileged);
    connection->setInvalidationHandler(journal.note("invalidated"));
    connection->resume();
    connection->remoteObjectProxyWithErrorHandler(journal.errors())->send(echo(1), journal.replies());

    pollfd waiting{ending.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 10000), 1);
    FileDescriptor(::accept4(ending.get(), nullptr, nullptr, SOCK_CLOEXEC)).reset();
    ending.reset();

    ASSERT_TRUE(journal.await());
    EXPECT_EQ(journal.events(), std::vector<std::string>{"reply 1"});
    EXPECT_EQ(starts.load(), 1);
    EXPECT_EQ(next->echoes(), 1);
    connection->invalidate();
}

TEST_F(LiveXpcTest, AMessageOrReplyTooLargeToSendFailsAloneAndTheConnectionGoesOn) {
    TestService service(system_);
    Journal journal(system_);
    auto proxy = connect(journal);

    proxy->send(echo(std::string(xpc::kMaxMessageBytes, 'x')), journal.replies());
    proxy->send(xpc::Message{{"op", "big"}}, journal.replies());
    proxy->send(echo("small"), journal.replies());

    ASSERT_TRUE(journal.await(3));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"error 4098", "error 4099", "reply \"small\""}));
}

TEST_F(LiveXpcTest, AListenerStartedByTheLauncherServesTheSocketItInherits) {
    const auto path = *xpc::ServiceSocket::pathFor(kService);
    auto inherited = xpc::ServiceSocket::bind(path);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    system_.setEnvironment(xpc::kListenFdVariable, std::to_string(inherited.descriptor()));

    {
        TestService service(system_);
        Journal journal(system_);
        auto proxy = connect(journal);
        proxy->send(echo("inherited"), journal.replies());
        ASSERT_TRUE(journal.await());
        EXPECT_EQ(journal.events(), std::vector<std::string>{"reply \"inherited\""});
    }

    // Neither replaced nor removed: the socket file is the launcher's.
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// --- bounds on what a peer makes the service hold ------------------------------------

using namespace std::chrono_literals;

constexpr std::size_t kQuarterMiB = 256 * 1024;

// `count` echo requests of `size` bytes each, ids from 1, in one run of bytes.
std::vector<std::uint8_t> echoRequests(int count, std::size_t size) {
    std::vector<std::uint8_t> bytes;
    for (int id = 1; id <= count; ++id) {
        const auto request = RawPeer::request(static_cast<std::uint64_t>(id), true, xpc::toJson(echo(std::string(size, 'v'))));
        bytes.insert(bytes.end(), request.begin(), request.end());
    }
    return bytes;
}

xpc::ServiceLimits limitsWith(std::chrono::milliseconds drain, std::chrono::milliseconds partial) {
    xpc::ServiceLimits limits;
    limits.maxUnsentReplyBytes = std::size_t{1} << 20;
    limits.drainTimeout = drain;
    limits.partialFrameTimeout = partial;
    return limits;
}

TEST_F(LiveXpcTest, APeerThatDoesNotReadItsRepliesIsReadNoFurtherThenClosed) {
    TestService service(system_, limitsWith(300ms, 10s));
    Journal journal(system_);
    auto proxy = connect(journal);
    RawPeer hostile(*xpc::ServiceSocket::pathFor(kService));
    ASSERT_TRUE(hostile.greeted());

    // 16 MiB of requests, each answered with 256 KiB, none read: the service takes
    // a few, then nothing until it closes the connection.
    EXPECT_FALSE(hostile.write(echoRequests(64, kQuarterMiB)));
    EXPECT_TRUE(hostile.closedByPeer());
    EXPECT_LT(service.echoes(), 16);

    proxy->send(echo("served"), journal.replies());
    ASSERT_TRUE(journal.await());
    EXPECT_EQ(journal.events(), std::vector<std::string>{"reply \"served\""});
}

TEST_F(LiveXpcTest, APeerThatReadsLateGetsEveryReplyInOrderAndStaysConnected) {
    TestService service(system_, limitsWith(10s, 10s));
    RawPeer late(*xpc::ServiceSocket::pathFor(kService));
    ASSERT_TRUE(late.greeted());

    // More than the service holds for it: its requests wait until it reads.
    constexpr int kRequests = 16;
    std::atomic<bool> written = false;
    std::thread writer([&late, &written] { written = late.write(echoRequests(kRequests, kQuarterMiB)); });
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < kRequests; ++i) {
        auto reply = late.readFrame();
        if (!reply) break;
        ids.push_back(reply->value("id", std::uint64_t{0}));
        EXPECT_EQ((*reply)["body"].get_ref<const std::string&>().size(), kQuarterMiB);
    }
    writer.join();
    EXPECT_TRUE(written);
    std::vector<std::uint64_t> expected;
    for (int id = 1; id <= kRequests; ++id) expected.push_back(static_cast<std::uint64_t>(id));
    EXPECT_EQ(ids, expected);

    ASSERT_TRUE(late.write(RawPeer::request(99, true, xpc::toJson(echo("still")))));
    EXPECT_EQ(late.readFrame(), (Json{{"id", 99}, {"body", "still"}}));
}

TEST_F(LiveXpcTest, AFrameLeftUnfinishedClosesItsConnectionButAnIdleOneStays) {
    TestService service(system_, limitsWith(10s, 200ms));
    Journal journal(system_);
    auto idle = connect(journal);
    idle->send(echo("first"), journal.replies());
    ASSERT_TRUE(journal.await());

    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"half a header", {0x00, 0x09}},
        {"a header alone", frame(1000)},
        {"600 KB of a 1 MB frame", frame(1000000, std::vector<std::uint8_t>(600000, 0x41))},
        {"a whole request, then the start of the next",
         [] {
             auto bytes = RawPeer::request(1, true, xpc::toJson(echo("x")));
             bytes.push_back(0x00);
             return bytes;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer peer(*xpc::ServiceSocket::pathFor(kService));
        ASSERT_TRUE(peer.greeted());
        ASSERT_TRUE(peer.write(c.bytes));
        EXPECT_TRUE(peer.closedByPeer());
    }

    // Idle for longer than the bound on frames, and served.
    idle->send(echo("second"), journal.replies());
    ASSERT_TRUE(journal.await());
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"reply \"first\"", "reply \"second\""}));
}

TEST_F(LiveXpcTest, ConnectionsOverTheCapAreClosedUngreetedUntilOneEnds) {
    auto limits = limitsWith(10s, 10s);
    limits.maxSessionsPerProcess = 3;  // every peer here is this process
    TestService service(system_, limits);
    const auto path = *xpc::ServiceSocket::pathFor(kService);

    std::vector<RawPeer> held;
    for (int i = 0; i < 3; ++i) {
        held.emplace_back(path);
        ASSERT_TRUE(held.back().greeted());
    }
    for (int i = 0; i < 2; ++i) {
        RawPeer over(path);
        EXPECT_TRUE(over.closedByPeer());
    }

    held.pop_back();
    // The service learns of the end on its own time: a newcomer is greeted once it has.
    bool greeted = false;
    const auto deadline = std::chrono::steady_clock::now() + live_test::kDeadline;
    while (!greeted && std::chrono::steady_clock::now() < deadline) greeted = RawPeer(path).greeted();
    EXPECT_TRUE(greeted);
}

}  // namespace
