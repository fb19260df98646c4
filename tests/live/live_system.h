#pragma once
// One test's live system: a temporary folder holding a system root and an
// application bundle, the live platform installed over them, and the settings of
// the environment set for that root (and restored afterwards). A launcher started
// in the root is ended with it.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/live/live_dispatch.h"
#include "platform/foundation/live/live_foundation.h"
#include "platform/platform.h"
#include "platform/service_management/live/live_service_management.h"
#include "platform/xpc/live/live_xpc.h"
#include "tests/support/temporary_folder.h"

namespace live_test {

// Generous: these waits end early when all is well.
inline constexpr auto kDeadline = std::chrono::seconds(10);

class LiveSystem {
public:
    explicit LiveSystem(platform::service_management::LiveServiceManagement::Options options =
                            platform::service_management::LiveServiceManagement::defaultOptions());
    ~LiveSystem();
    LiveSystem(const LiveSystem&) = delete;
    LiveSystem& operator=(const LiveSystem&) = delete;

    const std::string& root() const { return root_; }
    const std::string& bundlePath() const { return bundle_; }
    // `path` as the system knows it, inside the root.
    std::string inRoot(const std::string& path) const { return root_ + path; }

    platform::dispatch::LiveDispatch& dispatch() { return *dispatch_; }
    platform::xpc::LiveXpc& xpc() { return *xpc_; }
    platform::service_management::LiveServiceManagement& serviceManagement() { return *serviceManagement_; }

    // Sets (or, with nothing, unsets) an environment variable until the end of the test.
    void setEnvironment(const std::string& name, const std::optional<std::string>& value);

    // True when `semaphore` is signalled before the deadline.
    bool signalled(platform::dispatch::Semaphore& semaphore);

private:
    // Removed last, once the launcher and the platform have ended.
    test_support::TemporaryFolder folder_;
    std::string root_;
    std::string bundle_;
    std::map<std::string, std::optional<std::string>> savedEnvironment_;
    std::shared_ptr<platform::dispatch::LiveDispatch> dispatch_;
    std::shared_ptr<platform::foundation::LiveFoundation> foundation_;
    std::shared_ptr<platform::xpc::LiveXpc> xpc_;
    std::shared_ptr<platform::service_management::LiveServiceManagement> serviceManagement_;
    std::optional<platform::ScopedPlatform> installed_;
};

}  // namespace live_test
