#include "peers/launcher/pid_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace launcher {

std::optional<PidFile> PidFile::lock(const std::string& path, std::string& failure) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        failure = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        failure = errno == EWOULDBLOCK ? "a launcher already runs (see " + path + ")"
                                       : "cannot lock " + path + ": " + std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    return PidFile(fd, path);
}

PidFile::PidFile(PidFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

PidFile::~PidFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool PidFile::write(pid_t pid) {
    const auto text = std::to_string(pid) + "\n";
    return ::ftruncate(fd_, 0) == 0 &&
           ::pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

void PidFile::remove() { ::unlink(path_.c_str()); }

}  // namespace launcher
