#pragma once
// The simulated xpc for the contract suite: a simulated platform on its virtual
// clock, with the serving process played by a listener that the simulated launchd
// starts on demand.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/simulated/simulated_platform.h"
#include "tests/live/xpc_contract_system.h"

namespace live_test {

class SimulatedXpcContractSystem : public XpcContractSystem {
public:
    SimulatedXpcContractSystem();
    ~SimulatedXpcContractSystem() override;

    bool startService() override;
    void killService() override;
    std::shared_ptr<platform::xpc::Connection> makeConnection(const std::string& name,
                                                              platform::xpc::ConnectionOptions options) override;
    std::shared_ptr<platform::xpc::Listener> makeListener(const std::string& name) override;
    void setServicePrivileged(const std::string& name, bool privileged) override;
    platform::xpc::PeerInfo clientPeer() const override;
    bool waitUntil(const std::function<bool()>& done) override;

private:
    // What launchd runs for kServiceName: one run of the serving process.
    void launch();
    void serve(const platform::xpc::Message& message, platform::xpc::ReplyHandler reply, std::int64_t run);
    // The process ends by itself: nothing starts it again until `startService`.
    void end();

    platform::SimulatedPlatform sim_;
    std::int64_t runs_ = 0;
    std::shared_ptr<platform::xpc::Listener> listener_;
    std::mutex heldMutex_;
    std::vector<platform::xpc::ReplyHandler> held_;
};

}  // namespace live_test
