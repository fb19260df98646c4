#include "platform/network_extension/live/provider_protocol.h"

#include <array>
#include <utility>

namespace platform::network_extension::provider_protocol {
namespace {
constexpr std::array<std::pair<VPNStatus, const char*>, 4> kReported = {{
    {VPNStatus::Connecting, "connecting"},
    {VPNStatus::Connected, "connected"},
    {VPNStatus::Disconnecting, "disconnecting"},
    {VPNStatus::Disconnected, "disconnected"},
}};
}  // namespace

std::optional<std::string> statusName(VPNStatus status) {
    for (const auto& [value, name] : kReported)
        if (value == status) return name;
    return std::nullopt;
}

std::optional<VPNStatus> statusNamed(const std::string& name) {
    for (const auto& [value, text] : kReported)
        if (name == text) return value;
    return std::nullopt;
}

}  // namespace platform::network_extension::provider_protocol
