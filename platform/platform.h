#pragma once
// The platform a process runs on: one implementation of every seam, installed once
// at start-up (or per test) and read by the core through the seams' accessors.
#include <memory>

namespace platform {
namespace dispatch { class Runtime; }
namespace foundation { class Runtime; }
namespace ui_engine { class Runtime; }
namespace network_extension { class Runtime; }
namespace xpc { class Runtime; }
namespace service_management { class Runtime; }
namespace appkit { class Runtime; }

struct Platform {
    std::shared_ptr<dispatch::Runtime> dispatch;
    std::shared_ptr<foundation::Runtime> foundation;
    std::shared_ptr<ui_engine::Runtime> uiEngine;
    std::shared_ptr<network_extension::Runtime> networkExtension;
    std::shared_ptr<xpc::Runtime> xpc;
    std::shared_ptr<service_management::Runtime> serviceManagement;
    std::shared_ptr<appkit::Runtime> appkit;
};

// Installs `p` as the process's platform and returns the one it replaced.
Platform install(Platform p);
// The installed platform. Reaching a seam that was not installed is a programming
// error and throws std::logic_error.
const Platform& current();

// Installs a platform for the lifetime of the guard and restores the previous one.
class ScopedPlatform {
public:
    explicit ScopedPlatform(Platform p) : previous_(install(std::move(p))) {}
    ~ScopedPlatform() { install(std::move(previous_)); }
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    Platform previous_;
};

}  // namespace platform
