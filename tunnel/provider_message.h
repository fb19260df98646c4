#pragma once
// The messages of the four settings commands to the running provider: one JSON
// object per message, in a fixed layout that the provider's reader relies on, with
// every value carried as a JSON string.
#include "platform/network_extension/network_extension.h"
#include "tunnel/tunnel_settings.h"

namespace tunnel {

using platform::network_extension::Bytes;

Bytes setHiveMessage(const OptionalString& ip, const OptionalString& port, const OptionalString& hive,
                     const OptionalString& dnsProtocol, const OptionalString& uploadSpeedLimit,
                     const OptionalString& downloadSpeedLimit, const OptionalString& ipv6Enable);
Bytes setTokenMessage(const OptionalString& app, const OptionalString& uid, const OptionalString& token,
                      const OptionalString& device, const OptionalString& version);
Bytes setForceMessage(const OptionalString& state);
Bytes setRuleMessage(const OptionalString& rules);

}  // namespace tunnel
