#pragma once
// The one owner of a POSIX file descriptor: move-only, closed exactly once (by
// `close`, `reset` or the destructor). -1 stands for "none".
#include <utility>

namespace platform::live {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { reset(); }

    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Hands the descriptor over; this object no longer closes it.
    int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held (if any) and holds `fd` instead.
    void reset(int fd = -1) noexcept;
    // Closes now, for callers that must know: false (errno set) when close(2)
    // failed, as it may for a file whose last write-back failed. The descriptor
    // is gone either way; closing nothing succeeds.
    bool close();

private:
    int fd_ = -1;
};

}  // namespace platform::live
