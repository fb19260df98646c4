// What only the simulated xpc does: its fault switches and its bookkeeping. The
// contract that it shares with the live transport is in tests/live/xpc_contract_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/simulated/simulated_platform.h"
#include "platform/xpc/xpc.h"

namespace xpc = platform::xpc;
using xpc::Message;
using ::testing::UnorderedElementsAre;

namespace {

constexpr const char* kService = "com.example.echo";

// Runs one echo service and gives tests connections to it whose outcomes all go to one shared log.
class SimulatedXpcTest : public ::testing::Test {
protected:
    SimulatedXpcTest() {
        listener = sim.xpc().makeListener(kService);
        // Echoes the message back. The reply handler is empty when the sender wants no answer, so
        // it is tested before the call.
        listener->setExportedHandler([](const Message& m, xpc::ReplyHandler reply) {
            if (reply) std::move(reply)(m);
        });
        listener->resume();
    }

    // A resumed connection whose outcomes are logged as "<tag>:reply",
    // "<tag>:error:<code>" and "<tag>:invalidated".
    std::shared_ptr<xpc::RemoteProxy> connect(const std::string& tag) {
        // Only the proxy is returned. It keeps the connection alive after this local pointer goes,
        // as the connection count test below shows.
        auto connection = sim.xpc().makeConnection(kService, xpc::ConnectionOptions::None);
        connection->setInvalidationHandler([this, tag] { log.push_back(tag + ":invalidated"); });
        connection->resume();
        return connection->remoteObjectProxyWithErrorHandler(
            [this, tag](platform::foundation::Error e) { log.push_back(tag + ":error:" + std::to_string(e.code())); });
    }

    // Needs a proxy from connect() with the same tag, so that a reply and an error for one sender
    // can be told apart in the log.
    void send(xpc::RemoteProxy& proxy, const std::string& tag) {
        proxy.send("ping", [this, tag](Message) { log.push_back(tag + ":reply"); });
    }

    // Declared before the listener, so it is destroyed after it.
    platform::SimulatedPlatform sim;
    std::shared_ptr<xpc::Listener> listener;
    std::vector<std::string> log;
};

TEST_F(SimulatedXpcTest, BreakingConnectionsBreaksEveryConnectionMadeSoFarAndNoLaterOne) {
    auto first = connect("first");
    auto second = connect("second");
    // Affects the two connections that exist now. The one made on the next line works normally.
    sim.xpc().breakConnections(kService);
    auto later = connect("later");
    send(*first, "first");
    send(*second, "second");
    send(*later, "later");
    sim.clock().runUntilIdle();

    // Each broken connection logs its invalidation and also an error for the message sent on it.
    // The order between connections is not part of the rule, so the comparison ignores it.
    EXPECT_THAT(log, UnorderedElementsAre("first:invalidated", "second:invalidated", "first:error:4099",
                                          "second:error:4099", "later:reply"));
}

TEST_F(SimulatedXpcTest, ProxyCreationFaultHandsTheErrorOverAndReturnsNothing) {
    sim.xpc().setProxyCreationFails(true, platform::foundation::Error("XPCConnection", 4099, "no proxy"));
    auto c = sim.xpc().makeConnection(kService, xpc::ConnectionOptions::None);
    std::vector<std::string> errors;
    auto proxy = c->remoteObjectProxyWithErrorHandler(
        [&](platform::foundation::Error e) { errors.push_back(e.localizedDescription()); });
    // The clock has not been run, so the error handler must have been called before the null proxy
    // was returned.
    EXPECT_FALSE(proxy);
    EXPECT_EQ(errors, (std::vector<std::string>{"no proxy"}));
}

TEST_F(SimulatedXpcTest, AConnectionIsCountedUntilItsLastHolderLetsGo) {
    auto connection = sim.xpc().makeConnection(kService, xpc::ConnectionOptions::None);
    auto proxy = connection->remoteObjectProxyWithErrorHandler(nullptr);
    // The proxy is now the last holder, so the count stays at 1 until it is released too.
    connection.reset();
    EXPECT_EQ(sim.xpc().connectionCount(kService), 1u);
    proxy.reset();
    EXPECT_EQ(sim.xpc().connectionCount(kService), 0u);
}

}  // namespace
