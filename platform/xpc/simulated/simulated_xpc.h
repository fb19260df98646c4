#pragma once
// XPC in memory: services are listeners in this process, started on demand.
#include "platform/xpc/xpc.h"

namespace platform::xpc {

class SimulatedXpc : public Runtime {
public:
    std::shared_ptr<Connection> makeConnection(const std::string& machServiceName, ConnectionOptions options) override;
    std::shared_ptr<Listener> makeListener(const std::string& machServiceName) override;
};

}  // namespace platform::xpc
