#include "platform/foundation/live/live_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace platform::foundation {
namespace {

// The whole of a regular file; nothing when it is missing, not a regular file
// (a folder in its place, say) or cannot be read.
std::optional<std::string> readRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> out;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::string data;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                data.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                out = std::move(data);
                break;
            } else if (errno != EINTR) {
                break;
            }
        }
    }
    ::close(fd);
    return out;
}

}  // namespace

LiveBundle::LiveBundle(std::string bundlePath) : path_(std::move(bundlePath)) {
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
}

std::string LiveBundle::bundlePathForExecutable(const std::string& executablePath) {
    const std::filesystem::path executable(executablePath);
    const auto folder = executable.parent_path();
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
