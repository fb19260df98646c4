#pragma once
// The launcher's pid file, locked for as long as the launcher runs: the lock says
// that it runs, the content says which process it is. Whoever finds the file
// locked reads the pid in it, so the pid is written under the lock at once, over
// whatever an earlier launcher left: a stale pid is never read as the launcher.
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/live/io/file_descriptor.h"

namespace launcher {

class PidFile {
public:
    // The file at `path`, locked and holding `pid` alone; nothing, and why in
    // `failure`, when another process holds it or it cannot be written.
    static std::optional<PidFile> lock(const std::string& path, pid_t pid, std::string& failure);

    PidFile(PidFile&& other) noexcept = default;
    PidFile& operator=(PidFile&&) = delete;

    // Removes the file while still holding it.
    void remove();

private:
    PidFile(platform::live::FileDescriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

    platform::live::FileDescriptor fd_;
    std::string path_;
};

}  // namespace launcher
