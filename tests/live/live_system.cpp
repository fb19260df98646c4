/*
 * Builds a temporary system root and application bundle, points the process environment at them,
 * then creates the live services and installs them as one platform. The members and the installed
 * platform share the same service objects, so what a test reaches through the accessors is what
 * the platform uses. The destructor takes this apart in order: launcher, platform, services,
 * environment. The environment belongs to the whole process, so lifetimes that overlap without
 * nesting would restore each other's values.
 */
#include "tests/live/live_system.h"

#include <cstdlib>
#include <filesystem>

#include "platform/live/system_root.h"
#include "platform/service_management/live/launcher_control.h"
#include "platform/xpc/live/service_socket.h"

namespace live_test {

// Under /tmp whatever TMPDIR says: socket paths in the root must stay short.
LiveSystem::LiveSystem(platform::service_management::LiveServiceManagement::Options options)
    : folder_("vandrel-live", "/tmp"), root_(folder_.path("root")), bundle_(folder_.path("Vandrel.app")) {
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(bundle_ + "/Contents/MacOS");
    std::filesystem::create_directories(bundle_ + "/Contents/Library/LaunchServices");

    // Set before the services below are created. The three unset variables keep values inherited
    // from the calling shell out of the test.
    setEnvironment(platform::live::kSystemRootVariable, root_);
    setEnvironment(platform::live::kAuthorizationVariable, std::nullopt);
    setEnvironment(platform::live::kPrivilegedUidVariable, std::nullopt);
    setEnvironment(platform::xpc::kListenFdVariable, std::nullopt);

    dispatch_ = std::make_shared<platform::dispatch::LiveDispatch>();
    foundation_ = std::make_shared<platform::foundation::LiveFoundation>(bundle_);
    xpc_ = std::make_shared<platform::xpc::LiveXpc>();
    serviceManagement_ = std::make_shared<platform::service_management::LiveServiceManagement>(std::move(options));
    platform::Platform live;
    live.dispatch = dispatch_;
    live.foundation = foundation_;
    live.xpc = xpc_;
    live.serviceManagement = serviceManagement_;
    installed_.emplace(std::move(live));
}

LiveSystem::~LiveSystem() {
    // The launcher is stopped first, while the platform is still installed and the root folder
    // still exists.
    platform::service_management::LauncherControl::stop(kDeadline);
    installed_.reset();
    serviceManagement_.reset();
    xpc_.reset();
    foundation_.reset();
    dispatch_.reset();
    for (const auto& [name, value] : savedEnvironment_) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

void LiveSystem::setEnvironment(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change of a name records its old value. If a variable was unset and a test
    // sets it to 1 and then 2, the map keeps nothing for it, and the destructor unsets it.
    if (!savedEnvironment_.contains(name)) {
        const char* previous = std::getenv(name.c_str());
        savedEnvironment_[name] = previous ? std::optional<std::string>(previous) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

bool LiveSystem::signalled(platform::dispatch::Semaphore& semaphore) {
    return semaphore.wait(dispatch_->now() + kDeadline);
}

}  // namespace live_test
