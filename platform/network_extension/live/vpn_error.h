#pragma once
// The errors of the live network extension, in one domain with the codes that the
// system's VPN errors use.
#include <string>

#include "platform/foundation/error.h"

namespace platform::network_extension {

inline constexpr const char* kVPNErrorDomain = "VPNErrorDomain";

enum class VPNErrorCode : int {
    ConfigurationInvalid = 1,
    ConfigurationDisabled = 2,
    ConnectionFailed = 3,
    ConfigurationStale = 4,
    ConfigurationReadWriteFailed = 5,
};

foundation::Error vpnError(VPNErrorCode code, const std::string& description);

}  // namespace platform::network_extension
