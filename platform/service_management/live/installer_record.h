#pragma once
// Records, in the helper's own settings, which user installed it: the helper then
// accepts that user's connections besides root's. Other settings are kept.
#include <cstdint>
#include <optional>
#include <string>

namespace platform::service_management {

// `<system root>/etc/vandrel/helper.json`
std::string helperSettingsPath();

// Nothing on success, else what failed. The file is replaced in one step.
std::optional<std::string> recordInstaller(std::uint32_t userIdentifier);

}  // namespace platform::service_management
