#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/simulated/simulated_platform.h"
#include "platform/xpc/xpc.h"

namespace xpc = platform::xpc;
using xpc::Message;

namespace {

constexpr const char* kService = "com.example.echo";

// A service started on demand that echoes every message with the number of its
// process, except "hold", whose reply it keeps for the test to send (or not).
class SimulatedXpcTest : public ::testing::Test {
protected:
    SimulatedXpcTest() {
        sim.xpc().setLauncher(kService, [this] {
            ++launches;
            listener = sim.xpc().makeListener(kService);
            listener->setAcceptor([this](const xpc::PeerInfo& peer) {
                acceptedPeers.push_back(peer);
                return accept;
            });
            listener->setExportedHandler([this, process = launches](const Message& m, xpc::ReplyHandler reply) {
                received.push_back(m);
                if (m == "hold") held.push_back(std::move(reply));
                else if (reply) std::move(reply)(Message{{"echo", m}, {"process", process}});
            });
            listener->resume();
        });
        sim.xpc().setLaunchable(kService, true);
    }

    // A resumed connection whose proxy logs every outcome as "<tag>:reply" or
    // "<tag>:error:<code>", and its handlers as "interrupted" / "invalidated".
    std::shared_ptr<xpc::RemoteProxy> connect(xpc::ConnectionOptions options = xpc::ConnectionOptions::None) {
        connection = sim.xpc().makeConnection(kService, options);
        connection->setRemoteObjectInterface("EchoProtocol");
        connection->setInterruptionHandler([this] { log.push_back("interrupted"); });
        connection->setInvalidationHandler([this] { log.push_back("invalidated"); });
        connection->resume();
        return connection->remoteObjectProxyWithErrorHandler([this](platform::foundation::Error e) {
            log.push_back(pendingTags.front() + ":error:" + std::to_string(e.code()));
            pendingTags.erase(pendingTags.begin());
        });
    }

    void send(xpc::RemoteProxy& proxy, const std::string& tag, Message message) {
        pendingTags.push_back(tag);
        proxy.send(std::move(message), [this, tag](Message reply) {
            log.push_back(tag + ":reply");
            replies[tag] = std::move(reply);
            std::erase(pendingTags, tag);
        });
    }

    platform::SimulatedPlatform sim;
    std::shared_ptr<xpc::Connection> connection;
    std::shared_ptr<xpc::Listener> listener;
    std::vector<xpc::ReplyHandler> held;
    std::vector<Message> received;
    std::vector<xpc::PeerInfo> acceptedPeers;
    std::vector<std::string> log;
    std::vector<std::string> pendingTags;  // error handlers come in sending order
    std::map<std::string, Message> replies;
    bool accept = true;
    int launches = 0;
};

TEST_F(SimulatedXpcTest, RepliesArriveOnTheConnectionQueueNeverInline) {
    auto proxy = connect();
    ASSERT_TRUE(proxy);
    EXPECT_TRUE(proxy->conformsTo("EchoProtocol"));
    EXPECT_FALSE(proxy->conformsTo("OtherProtocol"));

    send(*proxy, "a", "ping");
    EXPECT_TRUE(log.empty());
    sim.clock().runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"a:reply"}));
    EXPECT_EQ(replies["a"], (Message{{"echo", "ping"}, {"process", 1}}));
    EXPECT_EQ(launches, 1);
    ASSERT_EQ(acceptedPeers.size(), 1u);
}

TEST_F(SimulatedXpcTest, ServiceEndingFailsPendingRepliesThenInterruptsAndTheNextMessageRestartsIt) {
    auto proxy = connect();
    send(*proxy, "first", "hold");
    send(*proxy, "second", "hold");
    proxy->send("no reply wanted");
    sim.clock().runUntilIdle();
    ASSERT_EQ(held.size(), 2u);

    sim.xpc().terminate(kService);
    std::move(held[0])(Message("too late"));  // a reply from the ended process is lost
    sim.clock().runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"first:error:4097", "second:error:4097", "interrupted"}));

    send(*proxy, "after", "ping");
    sim.clock().runUntilIdle();
    EXPECT_EQ(log.back(), "after:reply");
    EXPECT_EQ(replies["after"]["process"], 2);
    EXPECT_EQ(launches, 2);
}

TEST_F(SimulatedXpcTest, EachMessageGetsExactlyOneOfReplyAndErrorHandler) {
    auto proxy = connect();
    send(*proxy, "answered", "hold");
    send(*proxy, "lost", "hold");
    sim.clock().runUntilIdle();
    // A second reply to the same message cannot be sent: the handler is a
    // OnceFunction, which its call empties.
    std::move(held[0])(Message("one"));
    EXPECT_FALSE(held[0]);
    sim.clock().runUntilIdle();
    sim.xpc().terminate(kService);
    sim.clock().runUntilIdle();

    EXPECT_EQ(log, (std::vector<std::string>{"answered:reply", "lost:error:4097", "interrupted"}));
    EXPECT_EQ(replies["answered"], "one");
}

TEST_F(SimulatedXpcTest, UnreachableServiceInvalidatesTheConnectionForGood) {
    sim.xpc().setLaunchable(kService, false);
    auto proxy = connect();
    send(*proxy, "a", "ping");
    sim.clock().runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"a:error:4099", "invalidated"}));

    // Becoming reachable later does not revive a dead connection.
    sim.xpc().setLaunchable(kService, true);
    send(*proxy, "b", "ping");
    sim.clock().runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"a:error:4099", "invalidated", "b:error:4099"}));
    EXPECT_EQ(launches, 0);
}

TEST_F(SimulatedXpcTest, BrokenConnectionNeverReplies) {
    auto proxy = connect();
    send(*proxy, "a", "hold");
    sim.clock().runUntilIdle();
    sim.xpc().breakConnections(kService);
    std::move(held[0])(Message("late"));
    send(*proxy, "b", "ping");
    sim.clock().runUntilIdle();

    EXPECT_EQ(log, (std::vector<std::string>{"a:error:4099", "invalidated", "b:error:4099"}));
    EXPECT_EQ(received.size(), 1u);  // "b" never reached the service
}

TEST_F(SimulatedXpcTest, RefusedPeersInvalidateTheConnection) {
    struct Case {
        const char* name;
        xpc::ConnectionOptions options;
        std::uint32_t serviceUser;
        bool accept;
        bool reaches;
    };
    const Case cases[] = {
        {"privileged to root", xpc::ConnectionOptions::Privileged, 0, true, true},
        {"privileged to a user", xpc::ConnectionOptions::Privileged, 501, true, false},
        {"plain to a user", xpc::ConnectionOptions::None, 501, true, true},
        {"acceptor refuses", xpc::ConnectionOptions::None, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.xpc().terminate(kService);
        sim.clock().runUntilIdle();
        log.clear();
        sim.xpc().setServiceUserIdentifier(kService, c.serviceUser);
        accept = c.accept;
        auto proxy = connect(c.options);
        send(*proxy, "a", "ping");
        sim.clock().runUntilIdle();
        if (c.reaches) EXPECT_EQ(log, (std::vector<std::string>{"a:reply"}));
        else EXPECT_EQ(log, (std::vector<std::string>{"a:error:4099", "invalidated"}));
    }
}

TEST_F(SimulatedXpcTest, ProxyCreationFaultHandsTheErrorOverAndReturnsNothing) {
    sim.xpc().setProxyCreationFails(true, platform::foundation::Error("XPCConnection", 4099, "no proxy"));
    auto c = sim.xpc().makeConnection(kService, xpc::ConnectionOptions::None);
    std::vector<std::string> errors;
    auto proxy = c->remoteObjectProxyWithErrorHandler(
        [&](platform::foundation::Error e) { errors.push_back(e.localizedDescription()); });
    EXPECT_FALSE(proxy);
    EXPECT_EQ(errors, (std::vector<std::string>{"no proxy"}));
}

TEST_F(SimulatedXpcTest, TheProxyKeepsItsConnectionAlive) {
    auto proxy = connect();
    connection.reset();
    EXPECT_EQ(sim.xpc().connectionCount(kService), 1u);
    send(*proxy, "a", "ping");
    sim.clock().runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"a:reply"}));
    proxy.reset();
    EXPECT_EQ(sim.xpc().connectionCount(kService), 0u);
}

}  // namespace
