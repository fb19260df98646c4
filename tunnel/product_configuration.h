#pragma once
// The product's saved VPN configuration: how it is recognised among the system's
// configurations, how it is built, and which commands may create or re-enable it.
#include <memory>
#include <string>

#include "platform/network_extension/network_extension.h"

namespace tunnel {

// The configuration's identity (its server address); no network address.
inline constexpr const char* kProductServerAddress = "Vandrel";

// A protocol configuration whose server address is exactly "Vandrel".
bool isProductConfiguration(const platform::network_extension::TunnelProviderManager& manager);
// A new, unsaved, enabled configuration with the product's values and nothing else.
std::shared_ptr<platform::network_extension::TunnelProviderManager> makeProductConfiguration();
// "access" and "start": only they create the configuration or switch it back on.
bool isEnablingCommand(const std::string& command);

}  // namespace tunnel
