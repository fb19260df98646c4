/*
 * Maps a bundle's folder to the paths and resource bytes that the shared Bundle code reads. The
 * paths are composed as text from path_, without a check that the folder exists; a resource that
 * can't be read in full comes back as nothing.
 */
#include "platform/foundation/live/live_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/posix_io.h"

namespace platform::foundation {
namespace {

// The whole of a regular file; nothing when it is missing, not a regular file
// (a folder in its place, say) or cannot be read.
std::optional<std::string> readRegularFile(const std::string& path) {
    const live::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat info {};
    // A folder can be opened read-only, so the open alone doesn't prove this is a file. Checking
    // the descriptor, not the path, ensures that the file checked is the file read.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string data;
    if (!live::readToEnd(fd.get(), data).complete()) return std::nullopt;
    return data;
}

}  // namespace

// "/opt/A.app//" is kept as "/opt/A.app"; the size check leaves a lone "/" intact.
LiveBundle::LiveBundle(std::string bundlePath) : path_(std::move(bundlePath)) {
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
}

std::string LiveBundle::bundlePathForExecutable(const std::string& executablePath) {
    const std::filesystem::path executable(executablePath);
    const auto folder = executable.parent_path();
    // "/opt/A.app/Contents/MacOS/a" gives "/opt/A.app", while "/opt/bin/a" gives "/opt/bin".
    if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents")
        return folder.parent_path().parent_path().string();
    return folder.string();
}

std::string LiveBundle::contents(const std::string& relative) const { return path_ + "/Contents/" + relative; }

std::optional<std::string> LiveBundle::privateFrameworksPath() const { return contents("Frameworks"); }

std::optional<std::string> LiveBundle::builtInPlugInsPath() const { return contents("PlugIns"); }

std::optional<std::string> LiveBundle::infoPlistData() const { return readRegularFile(contents("Info.plist")); }

std::optional<std::string> LiveBundle::stringsData(const std::string& table) const {
    return readRegularFile(contents("Resources/" + table + ".strings"));
}

}  // namespace platform::foundation
