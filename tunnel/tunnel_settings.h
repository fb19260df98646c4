#pragma once
// The tunnel settings the interface gives, as one value: what the VPN handler stores
// from each call, what the packet-tunnel controller keeps as its properties, and what
// the helper is sent. Every value is opaque text, stored and forwarded unchanged;
// only `useProxy` is ever interpreted (as a boolean, by `usesProxy`).
//
// An unset value that must be sent all the same is sent as its default, from the one
// table in tunnel_settings.cpp, or as the empty string when it has none.
#include <array>
#include <optional>
#include <span>
#include <string>

namespace tunnel {

using OptionalString = std::optional<std::string>;

struct TunnelSettings {
    // "on"
    OptionalString tlsMode, dnsMode, useProxy;
    // "set_hive"
    OptionalString ip, port, hive, dnsProtocol, uploadSpeedLimit, downloadSpeedLimit, ipv6Enable;
    // "set_token"
    OptionalString app, uid, token, device, version;
    // "set_force_routing", "set_rule"
    OptionalString state, rules;
    // "init": the device report
    OptionalString deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion;
    // "tunnel_property"
    OptionalString property;
};

using SettingField = OptionalString TunnelSettings::*;

// The text to send for `field`: its value, else its default, else "".
std::string textOf(const TunnelSettings& settings, SettingField field);
// Whether the interface asked for the proxy: a non-empty "useProxy".
bool usesProxy(const TunnelSettings& settings);
// Whether every one of `fields` is set (an empty string counts as set).
bool allSet(const TunnelSettings& settings, std::span<const SettingField> fields);
// Stores the defaults that a tunnel start fills in into the fields that are unset.
void fillStartDefaults(TunnelSettings& settings);

// The values each settings command needs before anything is sent.
inline constexpr std::array<SettingField, 3> kHiveFields = {&TunnelSettings::ip, &TunnelSettings::port,
                                                          &TunnelSettings::hive};
inline constexpr std::array<SettingField, 5> kTokenFields = {&TunnelSettings::app, &TunnelSettings::uid,
                                                           &TunnelSettings::token, &TunnelSettings::device,
                                                           &TunnelSettings::version};
inline constexpr std::array<SettingField, 1> kForceFields = {&TunnelSettings::state};
inline constexpr std::array<SettingField, 1> kRuleFields = {&TunnelSettings::rules};

}  // namespace tunnel
