// The reference tunnel core library: it reports its version and properties and
// keeps the device report it is given. It brings up no network.
#include "peers/core/tunnel_core.h"

#include <mutex>
#include <string>
#include <string_view>

#define VANDREL_CORE_EXPORT __attribute__((visibility("default")))

namespace {

constexpr const char* kVersion = "1.0.0";

struct DeviceReport {
    std::string app;
    std::string name;
    std::string brand;
    std::string model;
    std::string osVersion;
};

struct State {
    std::mutex mutex;
    bool initialized = false;
    DeviceReport device;
};

State& state() {
    static State s;
    return s;
}

// Returned texts live here: valid until the next call on the same thread.
const char* hand(std::string text) {
    thread_local std::string kept;
    kept = std::move(text);
    return kept.c_str();
}

std::string copyOf(const char* text) { return text ? std::string(text) : std::string(); }

std::string property(std::string_view key) {
    if (key == "version") return kVersion;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (key == "initialized") return s.initialized ? "true" : "false";
    if (key == "deviceApp") return s.device.app;
    if (key == "deviceName") return s.device.name;
    if (key == "deviceBrand") return s.device.brand;
    if (key == "deviceModel") return s.device.model;
    if (key == "deviceOsVersion") return s.device.osVersion;
    return {};
}

}  // namespace

extern "C" VANDREL_CORE_EXPORT const char* TunnelVersion(void) { return kVersion; }

extern "C" VANDREL_CORE_EXPORT const char* TunnelProperty(const char* key) {
    return hand(property(key ? std::string_view(key) : std::string_view()));
}

extern "C" VANDREL_CORE_EXPORT void TunnelInit(const char* deviceApp, const char* deviceName,
                                               const char* deviceBrand, const char* deviceModel,
                                               const char* deviceOsVersion) {
    // The arguments are only lent: keep copies.
    DeviceReport report{copyOf(deviceApp), copyOf(deviceName), copyOf(deviceBrand), copyOf(deviceModel),
                        copyOf(deviceOsVersion)};
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.device = std::move(report);
    s.initialized = true;
}
