#pragma once
// The start of the tunnel: the values it requires, the defaults it fills in and the
// options it hands to the system.
#include <optional>
#include <string_view>

#include "platform/network_extension/network_extension.h"
#include "tunnel/tunnel_settings.h"

namespace tunnel {

// The first of the account, server and forced-routing values that is unset, by its
// property name; nothing when all are set (an empty string counts as set).
std::optional<std::string_view> firstMissingStartValue(const TunnelSettings& properties);
// The options in their fixed order; "tlsMode" only when the tunnel is disconnected.
platform::network_extension::StartOptions makeStartOptions(const TunnelSettings& properties,
                                                           platform::network_extension::VPNStatus statusAtStart);

}  // namespace tunnel
