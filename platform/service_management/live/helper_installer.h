#pragma once
// Puts a helper's executable in place: copied into a temporary file beside its
// final path, flushed to disk, made read-and-execute only (0544), then renamed
// over the final path in one step. A running helper, and anyone reading the path,
// sees the old file or the new one whole, never a part of either.
#include <optional>
#include <string>

namespace platform::service_management {

class HelperInstaller {
public:
    static constexpr unsigned kInstalledMode = 0544;

    // Where the helper blessed under `label` is installed: the original platform's
    // /Library/PrivilegedHelperTools/<label>, as systemPath() places it.
    static std::string installedPath(const std::string& label);

    // Nothing when `destination` now holds a copy of `source` with `mode`, else what
    // failed. Its folder is made when missing.
    static std::optional<std::string> install(const std::string& source, const std::string& destination,
                                              unsigned mode = kInstalledMode);
};

}  // namespace platform::service_management
