#include "platform/simulated/simulated_platform.h"

#include <string>

#include "platform/ui_engine/method_result.h"

namespace platform {

SimulatedPlatform::SimulatedPlatform()
    : dispatch_(std::make_shared<dispatch::SimulatedDispatch>()),
      foundation_(std::make_shared<foundation::SimulatedFoundation>()),
      interface_(std::make_shared<ui_engine::SimulatedInterface>()),
      networkExtension_(std::make_shared<network_extension::SimulatedNetworkExtension>()),
      xpc_(std::make_shared<xpc::SimulatedXpc>()),
      serviceManagement_(std::make_shared<service_management::SimulatedServiceManagement>()),
      appkit_(std::make_shared<appkit::SimulatedAppKit>()) {
    // A successful bless puts the helper's executable in place and lets launchd
    // start it on demand.
    serviceManagement_->addBlessObserver(
        [foundation = std::weak_ptr(foundation_), xpc = std::weak_ptr(xpc_)](const std::string& label) {
            if (auto f = foundation.lock()) f->addPath(service_management::kPrivilegedHelperToolsFolder + label);
            if (auto x = xpc.lock()) x->setLaunchable(label, true);
        });
    previous_ = install(Platform{dispatch_, foundation_, interface_, networkExtension_, xpc_, serviceManagement_, appkit_});
}

SimulatedPlatform::~SimulatedPlatform() {
    // Pending work may hold calls that a test chose not to run to the end; dropping
    // them is not the host's fault, so it is not counted against it.
    {
        ui_engine::Audit::Tolerate tolerate;
        xpc_->shutdown();
        dispatch_->discardPendingTasks();
    }
    install(std::move(previous_));
}

}  // namespace platform
