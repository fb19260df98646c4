#pragma once
// The launcher's pid file, locked for as long as the launcher runs: the lock says
// that it runs, the content says which process it is.
#include <sys/types.h>

#include <optional>
#include <string>

namespace launcher {

class PidFile {
public:
    // The file at `path`, locked; nothing, and why in `failure`, when another
    // process holds it.
    static std::optional<PidFile> lock(const std::string& path, std::string& failure);

    PidFile(PidFile&& other) noexcept;
    PidFile& operator=(PidFile&&) = delete;
    ~PidFile();

    bool write(pid_t pid);
    // Removes the file while still holding it.
    void remove();

private:
    PidFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    int fd_;
    std::string path_;
};

}  // namespace launcher
