#include "tunnel/tunnel_settings.h"

#include <algorithm>

namespace tunnel {
namespace {

struct Default {
    SettingField field;
    const char* text;
    // A tunnel start stores it into the controller's properties.
    bool filledAtStart;
};
constexpr std::array<Default, 7> kDefaults = {{
    {&TunnelSettings::tlsMode, "0", true},
    {&TunnelSettings::dnsProtocol, "tls", true},
    {&TunnelSettings::uploadSpeedLimit, "6400", true},
    {&TunnelSettings::downloadSpeedLimit, "0", true},
    {&TunnelSettings::ipv6Enable, "off", true},
    // What a helper that lost its state is told when the interface never chose.
    {&TunnelSettings::state, "on", false},
    // Every destination, when no rule was given.
    {&TunnelSettings::rules, ".*", false},
}};

}  // namespace

std::string textOf(const TunnelSettings& settings, SettingField field) {
    if (const auto& value = settings.*field) return *value;
    const auto d = std::find_if(kDefaults.begin(), kDefaults.end(), [field](const Default& entry) { return entry.field == field; });
    return d != kDefaults.end() ? d->text : "";
}

bool usesProxy(const TunnelSettings& settings) { return settings.useProxy && !settings.useProxy->empty(); }

bool allSet(const TunnelSettings& settings, std::span<const SettingField> fields) {
    return std::all_of(fields.begin(), fields.end(), [&](SettingField f) { return (settings.*f).has_value(); });
}

void fillStartDefaults(TunnelSettings& settings) {
    for (const auto& d : kDefaults) {
        if (d.filledAtStart && !(settings.*d.field)) settings.*d.field = d.text;
    }
}

}  // namespace tunnel
