/*
 * Implements the core library's C entry points on top of one mutex-guarded state that tests script
 * and inspect. The setters decide what the entry points return, the entry points record their
 * arguments, and received() hands back a copy of that record. The state lives for the whole
 * process, so a test calls reset() to start from the defaults.
 */
#include "tests/support/core_double/core_double.h"

#include <mutex>

#include "peers/core/tunnel_core.h"

namespace core_double {
struct State {
    std::mutex mutex;
    std::optional<std::string> version = "9.9.9-test";
    std::map<std::string, std::optional<std::string>> properties;
    Received received;
    std::string lastResult;  // keeps a returned text readable after the call
};
// Built on first use, so it is ready however early an entry point is called.
State& state() {
    static State s;
    return s;
}
// Call with the mutex held. The returned pointer is good until the next call that returns text; a
// null result leaves the earlier text in place.
const char* keep(State& s, const std::optional<std::string>& text) {
    if (!text) return nullptr;
    s.lastResult = *text;
    return s.lastResult.c_str();
}

void reset() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.version = "9.9.9-test";
    s.properties.clear();
    s.received = Received{};
}

void setVersion(std::optional<std::string> version) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.version = std::move(version);
}

// A stored nullopt makes TunnelProperty return null, while a key never set gives "value-of-" and
// the key.
void setProperty(const std::string& key, std::optional<std::string> value) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.properties[key] = std::move(value);
}

Received received() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.received;
}

}  // namespace core_double

using core_double::state;
using core_double::keep;

extern "C" const char* TunnelVersion(void) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.received.versionCalls;
    return keep(s, s.version);
}

extern "C" const char* TunnelProperty(const char* key) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // A null key is recorded as this marker instead of being read as a string.
    const std::string k = key ? key : "<null pointer>";
    s.received.propertyKeys.push_back(k);
    auto it = s.properties.find(k);
    return keep(s, it != s.properties.end() ? it->second : std::optional<std::string>("value-of-" + k));
}

extern "C" void TunnelInit(const char* deviceApp, const char* deviceName, const char* deviceBrand,
                           const char* deviceModel, const char* deviceOsVersion) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto text = [](const char* p) { return std::string(p ? p : "<null pointer>"); };
    s.received.initCalls.push_back(
        {text(deviceApp), text(deviceName), text(deviceBrand), text(deviceModel), text(deviceOsVersion)});
}
