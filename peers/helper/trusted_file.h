#pragma once
// A file that the helper, running as root, is about to run code from, opened
// from a path a peer names. It is trusted only when nobody but root and the
// helper's own user can have written it or swapped it: a regular file owned by
// one of them, writable by its owner alone, in folders that only root or the
// file's owner may change (a folder that others may write counts only when it is
// sticky, as /tmp is: others cannot rename or remove what they do not own there).
//
// The path is opened without reading (O_PATH), so a device, FIFO or terminal put
// there is never opened for real; only a regular file is reopened for reading,
// through its descriptor, so the file checked is the file read.
#include <sys/stat.h>

#include <string>

#include "platform/live/io/file_descriptor.h"

namespace peers::helper {

class TrustedFile {
public:
    enum class Outcome {
        Opened,      // `descriptor()` is open for reading
        Unreadable,  // missing, not a regular file, or cannot be opened
        Unsafe,      // someone else than root or the helper's user may have changed it
    };

    static TrustedFile open(const std::string& path);

    Outcome outcome() const { return outcome_; }
    int descriptor() const { return fd_.get(); }
    // The file's identity and mode, as checked.
    const struct stat& status() const { return status_; }
    // Hands the open descriptor over.
    platform::live::FileDescriptor release() { return std::move(fd_); }

private:
    explicit TrustedFile(Outcome outcome) : outcome_(outcome) {}

    Outcome outcome_;
    platform::live::FileDescriptor fd_;
    struct stat status_ {};
};

}  // namespace peers::helper
