/*
 * Installs its services as the current Platform on construction and puts the displaced one back on
 * destruction, so nested objects must be destroyed in reverse order of creation. The services are
 * separate objects; the constructor links three of them, so that a successful bless adds the
 * helper's path to the foundation and makes its label launchable over XPC.
 */
#pragma once
// A whole simulated platform, installed for the lifetime of the object: one virtual
// clock, an in-memory foundation, interface, preferences store, XPC services and
// service manager. Tests create one per test.
#include <memory>

#include "platform/appkit/simulated/simulated_appkit.h"
#include "platform/dispatch/simulated/simulated_dispatch.h"
#include "platform/foundation/simulated/simulated_foundation.h"
#include "platform/network_extension/simulated/simulated_network_extension.h"
#include "platform/platform.h"
#include "platform/service_management/simulated/simulated_service_management.h"
#include "platform/ui_engine/simulated/simulated_interface.h"
#include "platform/xpc/simulated/simulated_xpc.h"

namespace platform {

class SimulatedPlatform {
public:
    SimulatedPlatform();
    ~SimulatedPlatform();
    // A copy would shut down the shared services and restore the earlier platform a second time.
    SimulatedPlatform(const SimulatedPlatform&) = delete;
    SimulatedPlatform& operator=(const SimulatedPlatform&) = delete;

    // The references returned here and below are good for as long as this object lives.
    dispatch::SimulatedDispatch& clock() { return *dispatch_; }
    foundation::SimulatedFoundation& foundation() { return *foundation_; }
    ui_engine::SimulatedInterface& interface() { return *interface_; }
    network_extension::SimulatedNetworkExtension& networkExtension() { return *networkExtension_; }
    xpc::SimulatedXpc& xpc() { return *xpc_; }
    service_management::SimulatedServiceManagement& serviceManagement() { return *serviceManagement_; }
    appkit::SimulatedAppKit& appkit() { return *appkit_; }

private:
    std::shared_ptr<dispatch::SimulatedDispatch> dispatch_;
    std::shared_ptr<foundation::SimulatedFoundation> foundation_;
    std::shared_ptr<ui_engine::SimulatedInterface> interface_;
    std::shared_ptr<network_extension::SimulatedNetworkExtension> networkExtension_;
    std::shared_ptr<xpc::SimulatedXpc> xpc_;
    std::shared_ptr<service_management::SimulatedServiceManagement> serviceManagement_;
    std::shared_ptr<appkit::SimulatedAppKit> appkit_;
    // Put back last, after XPC is shut down and pending tasks are dropped, so that this cleanup
    // still runs with the simulated platform installed.
    Platform previous_;
};

}  // namespace platform
