#include "platform/live/io/file_descriptor.h"

#include <unistd.h>

namespace platform::live {

void FileDescriptor::reset(int fd) noexcept {
    // Never retried on EINTR: on Linux the descriptor is released all the same.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

bool FileDescriptor::close() {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
}

}  // namespace platform::live
