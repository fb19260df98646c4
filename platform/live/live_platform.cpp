/*
 * Builds the live parts, installs them as the current platform and puts the earlier one back on
 * destruction. The interface is either the console front end or a stub that ignores controllers,
 * and the choice is fixed at construction.
 */
#include "platform/live/live_platform.h"

#include <unistd.h>

#include "platform/appkit/live/live_appkit.h"
#include "platform/dispatch/live/live_dispatch.h"
#include "platform/foundation/foundation.h"
#include "platform/foundation/live/live_foundation.h"
#include "platform/live/console_front_end.h"
#include "platform/network_extension/live/live_network_extension.h"
#include "platform/service_management/live/live_service_management.h"
#include "platform/ui_engine/view_controller.h"
#include "platform/xpc/live/live_xpc.h"

namespace platform::live {
namespace {
// No front end: the engine runs, and nobody listens.
class HeadlessInterface : public ui_engine::Runtime {
public:
    void attach(const std::shared_ptr<ui_engine::ViewController>&) override {}
};
}  // namespace

LivePlatform::LivePlatform(LiveOptions options) {
    // Threads inherit the signal mask of the thread that starts them, so this comes before the
    // other parts are made.
    appkit::LiveAppKit::blockTerminationSignals();
    dispatch_ = std::make_shared<dispatch::LiveDispatch>();
    auto foundation = std::make_shared<foundation::LiveFoundation>();
    std::shared_ptr<ui_engine::Runtime> interface;
    if (options.console) {
        // The printing function shares ownership of the foundation, so it stays usable for as long
        // as the console front end holds it.
        console_ = std::make_shared<ConsoleFrontEnd>([foundation](const std::string& line) {
            foundation->printLine(line);
        });
        interface = console_;
    } else {
        interface = std::make_shared<HeadlessInterface>();
    }
    previous_ = install(Platform{dispatch_, foundation, interface,
                                 std::make_shared<network_extension::LiveNetworkExtension>(),
                                 std::make_shared<xpc::LiveXpc>(),
                                 std::make_shared<service_management::LiveServiceManagement>(),
                                 std::make_shared<appkit::LiveAppKit>(dispatch_)});
}

LivePlatform::~LivePlatform() { install(std::move(previous_)); }

// Kept apart from construction so that the caller decides when reading standard input begins; a
// headless platform does nothing here.
void LivePlatform::startFrontEnd() {
    if (console_) console_->start(STDIN_FILENO);
}

}  // namespace platform::live
