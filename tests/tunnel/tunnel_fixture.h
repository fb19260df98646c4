#pragma once
// A VPNManager on a fresh simulated platform, with helpers to seed the preferences
// store and to record completions.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/simulated/simulated_platform.h"
#include "tests/support/core_double/core_double.h"
#include "tunnel/vpn_manager.h"

namespace tunnel_test {

namespace ne = platform::network_extension;
using platform::foundation::Error;

// What a completion received, and how often it ran.
struct Outcome {
    int calls = 0;
    std::optional<Error> error;

    tunnel::VPNManager::Completion record() {
        return [this](std::optional<Error> e) {
            ++calls;
            error = std::move(e);
        };
    }
    bool succeededOnce() const { return calls == 1 && !error; }
};

class TunnelTest : public ::testing::Test {
protected:
    void SetUp() override { core_double::reset(); }

    ne::SimulatedNetworkExtension& store() { return sim.networkExtension(); }
    void run() { sim.clock().runUntilIdle(); }

    std::string addConfiguration(std::optional<std::string> serverAddress, bool enabled = true,
                                 bool hasProtocol = true) {
        ne::SavedConfiguration c;
        c.serverAddress = std::move(serverAddress);
        c.enabled = enabled;
        c.hasProtocol = hasProtocol;
        return store().addConfiguration(c);
    }
    std::string addProduct(bool enabled = true) { return addConfiguration("Vandrel", enabled); }

    // The product configuration saved with its tunnel in `status`, seen by `access`.
    std::string accessWithStatus(ne::VPNStatus status) {
        const auto id = addProduct();
        store().setStatus(id, status);
        Outcome accessed;
        vpn->access(accessed.record());
        run();
        EXPECT_TRUE(accessed.succeededOnce());
        return id;
    }
    std::string connect() {
        const auto id = accessWithStatus(ne::VPNStatus::Connected);
        EXPECT_TRUE(vpn->connected());
        return id;
    }

    // Every value `start` requires, as a settings call while down would leave them.
    void storeRequiredValues() {
        Outcome a, b, c;
        vpn->setToken("app-1", "uid-1", "token-1", "device-1", "1.2.3", a.record());
        vpn->setHive("10.0.0.1", "443", "hive-1", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                     b.record());
        vpn->setForce("0", c.record());
        run();
    }

    platform::SimulatedPlatform sim;
    std::shared_ptr<tunnel::VPNManager> vpn = tunnel::VPNManager::create();
};

}  // namespace tunnel_test
