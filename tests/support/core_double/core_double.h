#pragma once
// Control of the core library's double: what it returns, and what it received.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace core_double {

using DeviceReport = std::array<std::string, 5>;

struct Received {
    int versionCalls = 0;
    std::vector<std::string> propertyKeys;
    std::vector<DeviceReport> initCalls;
};

// Forgets what was received and returns the defaults: version "9.9.9-test", and for
// a property the text "value-of-<key>".
void reset();
// Nothing makes the entry point return a null pointer (a fault the host survives).
void setVersion(std::optional<std::string> version);
void setProperty(const std::string& key, std::optional<std::string> value);
Received received();

}  // namespace core_double
