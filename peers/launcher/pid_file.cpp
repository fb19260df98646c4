/*
 * Claims a pid file for one process: an exclusive flock decides who owns it, and the pid is
 * written only once that lock is held.
 */
#include "peers/launcher/pid_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace launcher {

std::optional<PidFile> PidFile::lock(const std::string& path, pid_t pid, std::string& failure) {
    platform::live::FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        failure = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // The open leaves old content alone, since truncating there would wipe a running launcher's
    // pid before this lock is refused.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        failure = errno == EWOULDBLOCK ? "a launcher already runs (see " + path + ")"
                                       : "cannot lock " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const auto text = std::to_string(pid) + "\n";
    // Without the truncation, writing "42" over an old "12345" would leave "45" on a second line.
    if (::ftruncate(fd.get(), 0) != 0 ||
        ::pwrite(fd.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        failure = "cannot write " + path + ": " + std::strerror(errno);
        // A partly written pid could name another process, so the file is emptied again.
        [[maybe_unused]] const int cleared = ::ftruncate(fd.get(), 0);
        return std::nullopt;
    }
    return PidFile(std::move(fd), path);
}

void PidFile::remove() { ::unlink(path_.c_str()); }

}  // namespace launcher
