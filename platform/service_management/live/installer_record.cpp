/*
 * Changes one key in the helper's JSON settings by reading the whole file, merging the user in and
 * writing everything back under a second name that is then renamed over the first. Until that
 * rename, readers see the old settings.
 */
#include "platform/service_management/live/installer_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/posix_io.h"
#include "platform/live/system_root.h"

namespace platform::service_management {

std::string helperSettingsPath() { return live::systemPath("/etc/vandrel/helper.json"); }

std::optional<std::string> recordInstaller(std::uint32_t userIdentifier) {
    const std::filesystem::path path = helperSettingsPath();
    nlohmann::json settings = nlohmann::json::object();
    if (std::ifstream in(path); in) {
        auto existing = nlohmann::json::parse(in, nullptr, false);
        // The parser is told not to throw, and broken text gives a value that is not an object.
        // Such a file, or one holding "[1]", is therefore replaced by a fresh object with only the
        // installer in it.
        if (existing.is_object()) settings = std::move(existing);
    }
    settings["installerUid"] = userIdentifier;

    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return "Cannot create " + path.parent_path().string() + ": " + ec.message();
    const std::string temporary = path.string() + ".new";
    live::FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return "Cannot write " + temporary + ": " + std::strerror(errno);
    const std::string text = settings.dump(2) + "\n";
    // The flush is tried only after a complete write, and both must succeed before the rename.
    const bool written = live::writeAll(fd.get(), text).complete() && ::fsync(fd.get()) == 0;
    fd.reset();
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return "Cannot write " + path.string();
    }
    return std::nullopt;
}

}  // namespace platform::service_management
