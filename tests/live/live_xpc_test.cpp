// The xpc contract on the live transport: real Unix-domain sockets in a temporary
// system root, a listener in this process.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/xpc/live/service_socket.h"
#include "platform/xpc/xpc.h"
#include "tests/live/journal.h"
#include "tests/live/live_system.h"

namespace {

namespace xpc = platform::xpc;
using live_test::Journal;
using live_test::LiveSystem;
using Json = nlohmann::json;

constexpr const char* kService = "com.vandrel.live-test";

// A service in this process: "echo" replies with its "value", "big" with a reply
// over the frame limit, "hold" keeps its reply handler, anything else is noted.
// What its handler touches is shared with it, for a request still being handled
// as the test ends.
class TestService {
public:
    TestService(LiveSystem& system, std::function<bool(const xpc::PeerInfo&)> acceptor = nullptr)
        : state_(std::make_shared<State>(system)), listener_(system.xpc().makeListener(kService)) {
        if (acceptor) listener_->setAcceptor(std::move(acceptor));
        listener_->setExportedHandler([state = state_](const xpc::Message& m, xpc::ReplyHandler reply) {
            const auto op = m.value("op", "");
            if (op == "echo") return std::move(reply)(m["value"]);
            if (op == "big") return std::move(reply)(std::string(2 << 20, 'x'));
            const auto event = op + (reply ? " with reply" : "");
            if (op == "hold") {
                std::lock_guard lock(state->mutex);
                state->held.push_back(std::move(reply));
            }
            state->journal.add(event);
        });
        listener_->resume();
    }

    Journal& journal() { return state_->journal; }
    void stop() { listener_->invalidate(); }
    // The reply handlers kept so far, handed over (a handler is not copied).
    std::vector<xpc::ReplyHandler> takeHeld() {
        std::lock_guard lock(state_->mutex);
        return std::exchange(state_->held, {});
    }

private:
    struct State {
        explicit State(LiveSystem& system) : journal(system) {}
        Journal journal;
        std::mutex mutex;
        std::vector<xpc::ReplyHandler> held;
    };

    std::shared_ptr<State> state_;
    std::shared_ptr<xpc::Listener> listener_;
};

Json echo(const Json& value) { return Json{{"op", "echo"}, {"value", value}}; }

class LiveXpcTest : public ::testing::Test {
protected:
    // A resumed connection whose handlers write to `journal`, and its proxy.
    std::shared_ptr<xpc::RemoteProxy> connect(Journal& journal,
                                              xpc::ConnectionOptions options = xpc::ConnectionOptions::None) {
        auto connection = system_.xpc().makeConnection(kService, options);
        connection->setInterruptionHandler(journal.note("interrupted"));
        connection->setInvalidationHandler(journal.note("invalidated"));
        connection->resume();
        return connection->remoteObjectProxyWithErrorHandler(journal.errors());
    }

    LiveSystem system_;
};

TEST_F(LiveXpcTest, RepliesComeInOrderAndOnlyToTheReplyHandler) {
    TestService service(system_);
    Journal journal(system_);
    auto connection = system_.xpc().makeConnection(kService, xpc::ConnectionOptions::None);
    auto proxy = connection->remoteObjectProxyWithErrorHandler(journal.errors());

    // Sent before resume: held, then delivered in order.
    proxy->send(echo("first"), journal.replies());
    proxy->send(echo(Json{{"nested", {1, 2.5, nullptr, true}}}), journal.replies());
    connection->resume();
    proxy->send(Json{{"op", "note"}});
    proxy->send(echo("last"), journal.replies());

    ASSERT_TRUE(journal.await(3));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"reply \"first\"", "reply {\"nested\":[1,2.5,null,true]}",
                                                          "reply \"last\""}));
    ASSERT_TRUE(service.journal().await());
    EXPECT_EQ(service.journal().events(), std::vector<std::string>{"note"});  // no reply wanted, none given
}

TEST_F(LiveXpcTest, AReplyMayComeLaterFromAnyThreadAndOnlyOnce) {
    TestService service(system_);
    Journal journal(system_);
    auto proxy = connect(journal);

    proxy->send(Json{{"op", "hold"}}, journal.replies());
    ASSERT_TRUE(service.journal().await());
    // Only once: the handler is a OnceFunction, which its call empties (a second
    // call is caught where it is made).
    auto held = service.takeHeld();
    ASSERT_EQ(held.size(), 1u);
    std::thread([reply = std::move(held[0])]() mutable { std::move(reply)("late"); }).join();
    proxy->send(echo("after"), journal.replies());

    ASSERT_TRUE(journal.await(2));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"reply \"late\"", "reply \"after\""}));
}

TEST_F(LiveXpcTest, RequestsFromManyThreadsAtOnceEachGetTheirOwnReplyInTheOrderSent) {
    // Large values fill the socket (writes finish later, on the socket thread, and
    // frames arrive in pieces); small ones arrive several to a read.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 60;
    auto valueFor = [](int thread, int i) {
        const std::size_t size = i % 10 == 0 ? 300000 + static_cast<std::size_t>(i) : static_cast<std::size_t>(i % 7);
        return std::to_string(thread) + ":" + std::to_string(i) + ":" + std::string(size, 'v');
    };
    TestService service(system_);
    Journal journal(system_);
    auto proxy = connect(journal);

    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) proxy->send(echo(valueFor(t, i)), journal.replies());
        });
    }
    for (auto& sender : senders) sender.join();

    ASSERT_TRUE(journal.await(kThreads * kPerThread));
    std::vector<int> next(kThreads, 0);
    for (const auto& event : journal.events()) {
        const auto value = Json::parse(event.substr(std::strlen("reply ")));
        ASSERT_TRUE(value.is_string()) << event.substr(0, 80);
        const auto text = value.get<std::string>();
        const int t = std::stoi(text);
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(text, valueFor(t, next[t]++)) << "thread " << t;
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kPerThread));
}

TEST_F(LiveXpcTest, TheServiceEndingInterruptsAndTheNextMessageReachesItsSuccessor) {
    Journal journal(system_);
    std::shared_ptr<xpc::RemoteProxy> proxy;
    {
        TestService service(system_);
        proxy = connect(journal);
        proxy->send(Json{{"op", "hold"}}, journal.replies());
        proxy->send(Json{{"op", "hold"}}, journal.replies());
        ASSERT_TRUE(service.journal().await(2));

        service.stop();
        ASSERT_TRUE(journal.await(3));
        // Answering after the end reaches nobody.
        std::move(service.takeHeld().at(0))("too late");
    }
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"error 4097", "error 4097", "interrupted"}));

    TestService successor(system_);
    proxy->send(echo("again"), journal.replies());
    ASSERT_TRUE(journal.await());
    EXPECT_EQ(journal.events().back(), "reply \"again\"");
    EXPECT_EQ(journal.events().size(), 4u);
}

TEST_F(LiveXpcTest, AServiceThatIsNotThereInvalidatesTheConnectionForGood) {
    Journal journal(system_);
    auto proxy = connect(journal);

    proxy->send(echo(1), journal.replies());
    proxy->send(Json{{"op", "note"}});  // no reply wanted: nothing to fail
    ASSERT_TRUE(journal.await(2));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"error 4099", "invalidated"}));

    // Dead even once the service is there.
    TestService service(system_);
    proxy->send(echo(2), journal.replies());
    ASSERT_TRUE(journal.await());
    EXPECT_EQ(journal.events().back(), "error 4099");
    EXPECT_TRUE(service.journal().events().empty());
}

TEST_F(LiveXpcTest, TheAcceptorSeesThePeerAndItsRefusalInvalidates) {
    std::mutex mutex;
    std::optional<xpc::PeerInfo> seen;
    TestService service(system_, [&](const xpc::PeerInfo& peer) {
        std::lock_guard lock(mutex);
        seen = peer;
        return false;
    });
    Journal journal(system_);
    auto proxy = connect(journal);

    proxy->send(echo(1), journal.replies());
    ASSERT_TRUE(journal.await(2));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"error 4099", "invalidated"}));
    EXPECT_TRUE(service.journal().events().empty());
    std::lock_guard lock(mutex);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->processIdentifier, ::getpid());
    EXPECT_EQ(seen->userIdentifier, ::getuid());
}

TEST_F(LiveXpcTest, APrivilegedConnectionReachesOnlyAServiceOfThePrivilegedUser) {
    struct Case {
        std::uint32_t privilegedUser;
        std::vector<std::string> expected;
    };
    const std::uint32_t me = ::getuid();
    for (const auto& c : {Case{me, {"reply 1"}}, Case{me + 1, {"error 4099", "invalidated"}}}) {
        SCOPED_TRACE("privileged user " + std::to_string(c.privilegedUser));
        system_.setEnvironment("VANDREL_PRIVILEGED_UID", std::to_string(c.privilegedUser));
        TestService service(system_);
        Journal journal(system_);
        auto proxy = connect(journal, xpc::ConnectionOptions::Privileged);
        proxy->send(echo(1), journal.replies());
        ASSERT_TRUE(journal.await(static_cast<int>(c.expected.size())));
        EXPECT_EQ(journal.events(), c.expected);
        service.stop();
    }
}

// A client that writes raw bytes, as a hostile or broken peer would.
class RawClient {
public:
    explicit RawClient(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawClient() { ::close(fd_); }

    bool connected() const { return connected_; }
    void write(const std::vector<std::uint8_t>& bytes) {
        // The service may close while this is still being written.
        for (std::size_t sent = 0; sent < bytes.size();) {
            const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    // True when the service closes the connection before the deadline.
    bool closedByPeer() {
        char buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + live_test::kDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const auto n = ::read(fd_, buffer, sizeof(buffer));
            if (n <= 0) return true;  // end of stream, or reset
        }
        return false;
    }

private:
    int fd_;
    bool connected_ = false;
};

std::vector<std::uint8_t> frame(std::uint32_t announced, std::vector<std::uint8_t> body = {}) {
    const std::uint8_t header[] = {static_cast<std::uint8_t>(announced >> 24), static_cast<std::uint8_t>(announced >> 16),
                                   static_cast<std::uint8_t>(announced >> 8), static_cast<std::uint8_t>(announced)};
    body.insert(body.begin(), std::begin(header), std::end(header));
    return body;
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
        {"announces one byte over 1 MiB", frame((1u << 20) + 1)},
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
        RawClient client(path);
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

TEST_F(LiveXpcTest, AMessageOrReplyTooLargeToSendFailsAloneAndTheConnectionGoesOn) {
    TestService service(system_);
    Journal journal(system_);
    auto proxy = connect(journal);

    proxy->send(echo(std::string(2 << 20, 'x')), journal.replies());
    proxy->send(Json{{"op", "big"}}, journal.replies());
    proxy->send(echo("small"), journal.replies());

    ASSERT_TRUE(journal.await(3));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"error 4099", "error 4099", "reply \"small\""}));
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

}  // namespace
