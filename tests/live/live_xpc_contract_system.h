#pragma once
// The live xpc for the contract suite: a live system in a temporary root, with the
// serving process a real one (live_test_service, started here under the service's
// name) and listeners in this process. Waits poll with the live system's deadline.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/live/live_system.h"
#include "tests/live/xpc_contract_system.h"

namespace live_test {

class LiveXpcContractSystem : public XpcContractSystem {
public:
    LiveXpcContractSystem();
    ~LiveXpcContractSystem() override;

    bool startService() override;
    void killService() override;
    std::shared_ptr<platform::xpc::Connection> makeConnection(const std::string& name,
                                                              platform::xpc::ConnectionOptions options) override;
    std::shared_ptr<platform::xpc::Listener> makeListener(const std::string& name) override;
    void setServicePrivileged(const std::string& name, bool privileged) override;
    platform::xpc::PeerInfo clientPeer() const override;
    bool waitUntil(const std::function<bool()>& done) override;

private:
    // Collects the serving process once it ended by itself; kills it if it does not.
    void reap();
    // True once the service's socket takes connections.
    bool serviceListens();

    LiveSystem system_;
    std::optional<pid_t> service_;
};

}  // namespace live_test
