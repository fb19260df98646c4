/*
 * Opens the listening Unix socket of a named service, and keeps what is needed to remove its file
 * later. A path such as pathFor gives goes either to adoptInherited, which takes over a descriptor
 * named in the environment and returns nothing when it does not fit, or to bind, which makes the
 * socket file and throws when a needed step fails. Both end in the private constructor, and the
 * bound flag they pass decides whether removeFile may touch the file.
 */
#include "platform/xpc/live/service_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/live/system_root.h"

namespace platform::xpc {
namespace {

constexpr int kBacklog = 64;

// The error code is whatever errno holds on entry, so a caller that cleans up first has to save
// errno and put it back.
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

bool fillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The terminating zero needs room too: where sun_path has 108 bytes, as on Linux, a path of
    // 107 fits and one of 108 is refused.
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

std::optional<std::string> ServiceSocket::pathFor(const std::string& machServiceName) {
    // A slash or a dot name would lead to another place than a file in that directory, and a zero
    // byte would cut the path short once it is passed as a C string.
    if (machServiceName.empty() || machServiceName == "." || machServiceName == ".." ||
        machServiceName.find('/') != std::string::npos || machServiceName.find('\0') != std::string::npos)
        return std::nullopt;
    return live::systemPath("/var/run/" + machServiceName + ".socket");
}

ServiceSocket ServiceSocket::bind(const std::string& path) {
    sockaddr_un address;
    if (!fillAddress(path, address)) {
        errno = ENAMETOOLONG;
        fail("socket path " + path);
    }
    // A directory that could not be made shows up as the failure of bind below.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);

    struct stat existing {};
    // A socket file left behind makes bind fail with EADDRINUSE even when nobody listens on it.
    // lstat does not follow links, so a symbolic link to a socket is left alone.
    if (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) ::unlink(path.c_str());

    live::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) fail("socket");
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // Closing the descriptor may change errno, which fail still has to report.
        const int error = errno;
        fd.reset();
        errno = error;
        fail("bind " + path);
    }
    struct stat bound {};
    // The mode bind gives the file depends on the umask, hence the chmod. Listening comes last, so
    // no client connects before the mode is set and the file's identity is recorded for
    // removeFile.
    if (::chmod(path.c_str(), 0666) != 0 || ::lstat(path.c_str(), &bound) != 0 || ::listen(fd.get(), kBacklog) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        fd.reset();
        errno = error;
        fail("listen " + path);
    }
    return ServiceSocket(std::move(fd), path, true, bound.st_dev, bound.st_ino);
}

std::optional<ServiceSocket> ServiceSocket::adoptInherited(const std::string& path) {
    const char* value = std::getenv(kListenFdVariable);
    if (!value) return std::nullopt;
    const std::string_view text(value);
    int fd = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    // The whole text has to be one number: "3" gives descriptor 3, while "3x", "-1" and an empty
    // text give nothing.
    if (error != std::errc() || end != text.data() + text.size() || fd < 0) return std::nullopt;

    int listening = 0;
    socklen_t flagLength = sizeof(listening);
    sockaddr_un address{};
    socklen_t addressLength = sizeof(address);
    // The number may name any open file or none, so it has to prove to be a listening Unix socket.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagLength) != 0 || !listening ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0 ||
        address.sun_family != AF_UNIX)
        return std::nullopt;
    // A path that fills sun_path has no terminating zero, so the search for one is bounded.
    const auto pathLength = ::strnlen(address.sun_path, sizeof(address.sun_path));
    if (std::string_view(address.sun_path, pathLength) != path) return std::nullopt;
    // Programs this process starts must not hold the service's socket. Each
    // listener owns a descriptor of its own, so a listener made again adopts again.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    live::FileDescriptor own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own) return std::nullopt;
    // With bound false, removeFile returns before it looks at the device and inode, so zeros do
    // here.
    return ServiceSocket(std::move(own), path, false, 0, 0);
}

ServiceSocket::ServiceSocket(live::FileDescriptor fd, std::string path, bool bound, dev_t device, ino_t inode)
    : fd_(std::move(fd)), path_(std::move(path)), bound_(bound), device_(device), inode_(inode) {}

void ServiceSocket::removeFile() const {
    if (!bound_) return;
    struct stat current {};
    // If another process has since put its own socket at this path, the device or inode differs
    // and that file stays.
    if (::lstat(path_.c_str(), &current) == 0 && current.st_dev == device_ && current.st_ino == inode_)
        ::unlink(path_.c_str());
}

}  // namespace platform::xpc
