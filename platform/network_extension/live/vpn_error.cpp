/*
 * Builds errors in the VPN domain, with the enum's number as the error code.
 */
#include "platform/network_extension/live/vpn_error.h"

namespace platform::network_extension {

foundation::Error vpnError(VPNErrorCode code, const std::string& description) {
    return foundation::Error(kVPNErrorDomain, static_cast<int>(code), description);
}

}  // namespace platform::network_extension
