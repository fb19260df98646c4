#include "platform/service_management/live/helper_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace platform::service_management {
namespace {

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::string reason(int error) { return std::strerror(error); }

bool copyAll(int from, int to) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const auto n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t written = 0; written < n;) {
            const auto w = ::write(to, buffer.data() + written, static_cast<std::size_t>(n - written));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return false;
            written += w;
        }
    }
}

}  // namespace

std::optional<std::string> HelperInstaller::install(const std::string& source, const std::string& destination) {
    Descriptor input{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat info {};
    if (input.fd < 0 || ::fstat(input.fd, &info) != 0)
        return "The helper tool " + source + " cannot be read: " + reason(errno);
    if (!S_ISREG(info.st_mode)) return "The helper tool " + source + " is not a file.";

    const std::filesystem::path target(destination);
    const auto folder = target.parent_path();
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) return "The folder " + folder.string() + " cannot be made: " + made.message();

    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    Descriptor output{::mkostemp(temporary.data(), O_CLOEXEC)};
    if (output.fd < 0) return "The helper tool cannot be written in " + folder.string() + ": " + reason(errno);
    const auto failed = [&](const std::string& what) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return "The helper tool cannot be installed at " + destination + " (" + what + "): " + reason(error);
    };
    if (!copyAll(input.fd, output.fd)) return failed("copy");
    if (::fsync(output.fd) != 0) return failed("flush");
    if (::fchmod(output.fd, kInstalledMode) != 0) return failed("mode");
    const int fd = output.fd;
    output.fd = -1;
    if (::close(fd) != 0) return failed("close");
    if (::rename(temporary.c_str(), destination.c_str()) != 0) return failed("rename");
    // The rename itself is on disk once the folder is.
    Descriptor directory{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (directory.fd >= 0) ::fsync(directory.fd);
    return std::nullopt;
}

}  // namespace platform::service_management
