#include "tunnel/start_options.h"

#include <array>

namespace tunnel {
namespace {
using Field = OptionalString ManagerProperties::*;

struct Required {
    const char* name;
    Field field;
};
constexpr std::array<Required, 9> kRequired = {{
    {"app", &ManagerProperties::app},
    {"token", &ManagerProperties::token},
    {"uid", &ManagerProperties::uid},
    {"device", &ManagerProperties::device},
    {"version", &ManagerProperties::version},
    {"ip", &ManagerProperties::ip},
    {"hive", &ManagerProperties::hive},
    {"port", &ManagerProperties::port},
    {"state", &ManagerProperties::state},
}};

struct Default {
    Field field;
    const char* value;
};
constexpr std::array<Default, 5> kDefaults = {{
    {&ManagerProperties::tlsMode, "0"},
    {&ManagerProperties::dnsProtocol, "tls"},
    {&ManagerProperties::uploadSpeedLimit, "6400"},
    {&ManagerProperties::downloadSpeedLimit, "0"},
    {&ManagerProperties::ipv6Enable, "off"},
}};

struct Entry {
    const char* key;
    Field field;
};
constexpr std::array<Entry, 19> kEntries = {{
    {"app", &ManagerProperties::app},
    {"ip", &ManagerProperties::ip},
    {"port", &ManagerProperties::port},
    {"hive", &ManagerProperties::hive},
    {"dnsProtocol", &ManagerProperties::dnsProtocol},
    {"uploadSpeedLimit", &ManagerProperties::uploadSpeedLimit},
    {"downloadSpeedLimit", &ManagerProperties::downloadSpeedLimit},
    {"ipv6Enable", &ManagerProperties::ipv6Enable},
    {"uid", &ManagerProperties::uid},
    {"token", &ManagerProperties::token},
    {"device", &ManagerProperties::device},
    {"version", &ManagerProperties::version},
    {"force", &ManagerProperties::state},
    {"rules", &ManagerProperties::rules},
    {"deviceApp", &ManagerProperties::deviceApp},
    {"deviceName", &ManagerProperties::deviceName},
    {"deviceBrand", &ManagerProperties::deviceBrand},
    {"deviceModel", &ManagerProperties::deviceModel},
    {"deviceOsVersion", &ManagerProperties::deviceOsVersion},
}};

constexpr const char* kAllRules = ".*";
}  // namespace

std::optional<std::string_view> firstMissingStartValue(const ManagerProperties& properties) {
    for (const auto& required : kRequired) {
        if (!(properties.*required.field)) return required.name;
    }
    return std::nullopt;
}

void applyStartDefaults(ManagerProperties& properties) {
    for (const auto& d : kDefaults) {
        if (!(properties.*d.field)) properties.*d.field = d.value;
    }
}

platform::network_extension::StartOptions makeStartOptions(const ManagerProperties& properties,
                                                           platform::network_extension::VPNStatus statusAtStart) {
    platform::network_extension::StartOptions options;
    options.reserve(kEntries.size() + 1);
    for (const auto& entry : kEntries) {
        const OptionalString& value = properties.*entry.field;
        if (entry.field == &ManagerProperties::rules) {
            options.emplace_back(entry.key, value.value_or(kAllRules));
            continue;
        }
        // Only the device report can still be unset here (the rest is required or
        // defaulted): a start before any device report sends it as empty strings,
        // which the provider reads as "not reported".
        options.emplace_back(entry.key, value.value_or(""));
    }
    // The TLS mode is chosen only for a tunnel that comes up from rest.
    if (statusAtStart == platform::network_extension::VPNStatus::Disconnected)
        options.emplace_back("tlsMode", properties.tlsMode.value_or(""));
    return options;
}

}  // namespace tunnel
