#pragma once
// The string properties of the packet-tunnel controller, as one value: what the
// host forwards to the provider, never parsed here.
#include <optional>
#include <string>

namespace tunnel {

using OptionalString = std::optional<std::string>;

struct ManagerProperties {
    OptionalString tlsMode;
    OptionalString ip;
    OptionalString port;
    OptionalString hive;
    OptionalString dnsProtocol;
    OptionalString uploadSpeedLimit;
    OptionalString downloadSpeedLimit;
    OptionalString ipv6Enable;
    OptionalString app;
    OptionalString token;
    OptionalString uid;
    OptionalString device;
    OptionalString version;
    OptionalString state;
    OptionalString rules;
    OptionalString deviceApp;
    OptionalString deviceName;
    OptionalString deviceBrand;
    OptionalString deviceModel;
    OptionalString deviceOsVersion;
};

}  // namespace tunnel
