#pragma once
// The tunnel settings that the interface last gave, held in memory only. Every
// value is opaque text, stored and forwarded unchanged; only `useProxy` is
// reduced to a boolean.
#include <optional>
#include <string>

namespace vpn_channel {

using OptionalString = std::optional<std::string>;

struct StoredSettings {
    bool useProxy = false;
    OptionalString tlsMode;
    OptionalString dnsMode;
    OptionalString ip, port, hive, dnsProtocol, uploadSpeedLimit, downloadSpeedLimit, ipv6Enable;
    OptionalString app, uid, token, device, version;
    OptionalString state;
    OptionalString rules;
    OptionalString deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion;
    OptionalString property;
};

}  // namespace vpn_channel
