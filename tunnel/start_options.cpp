#include "tunnel/start_options.h"

#include <array>

namespace tunnel {
namespace {
struct Required {
    const char* name;
    SettingField field;
};
constexpr std::array<Required, 9> kRequired = {{
    {"app", &TunnelSettings::app},
    {"token", &TunnelSettings::token},
    {"uid", &TunnelSettings::uid},
    {"device", &TunnelSettings::device},
    {"version", &TunnelSettings::version},
    {"ip", &TunnelSettings::ip},
    {"hive", &TunnelSettings::hive},
    {"port", &TunnelSettings::port},
    {"state", &TunnelSettings::state},
}};

struct Entry {
    const char* key;
    SettingField field;
};
constexpr std::array<Entry, 19> kEntries = {{
    {"app", &TunnelSettings::app},
    {"ip", &TunnelSettings::ip},
    {"port", &TunnelSettings::port},
    {"hive", &TunnelSettings::hive},
    {"dnsProtocol", &TunnelSettings::dnsProtocol},
    {"uploadSpeedLimit", &TunnelSettings::uploadSpeedLimit},
    {"downloadSpeedLimit", &TunnelSettings::downloadSpeedLimit},
    {"ipv6Enable", &TunnelSettings::ipv6Enable},
    {"uid", &TunnelSettings::uid},
    {"token", &TunnelSettings::token},
    {"device", &TunnelSettings::device},
    {"version", &TunnelSettings::version},
    {"force", &TunnelSettings::state},
    {"rules", &TunnelSettings::rules},
    {"deviceApp", &TunnelSettings::deviceApp},
    {"deviceName", &TunnelSettings::deviceName},
    {"deviceBrand", &TunnelSettings::deviceBrand},
    {"deviceModel", &TunnelSettings::deviceModel},
    {"deviceOsVersion", &TunnelSettings::deviceOsVersion},
}};
}  // namespace

std::optional<std::string_view> firstMissingStartValue(const TunnelSettings& properties) {
    for (const auto& required : kRequired) {
        if (!(properties.*required.field)) return required.name;
    }
    return std::nullopt;
}

platform::network_extension::StartOptions makeStartOptions(const TunnelSettings& properties,
                                                           platform::network_extension::VPNStatus statusAtStart) {
    platform::network_extension::StartOptions options;
    options.reserve(kEntries.size() + 1);
    // Only the rules and the device report can still be unset here (the rest is
    // required or filled in): no rules mean every destination, and a start before any
    // device report sends it as empty strings, which the provider reads as "not reported".
    for (const auto& entry : kEntries) options.emplace_back(entry.key, textOf(properties, entry.field));
    // The TLS mode is chosen only for a tunnel that comes up from rest.
    if (statusAtStart == platform::network_extension::VPNStatus::Disconnected)
        options.emplace_back("tlsMode", properties.tlsMode.value_or(""));
    return options;
}

}  // namespace tunnel
