#pragma once
// A file the helper (root) opens on behalf of a peer, only when the peer's user
// could have read it itself: every folder on the path as named and on the path
// where the file lives searchable by that user, and the file readable by it (as its
// owner, through one of its groups as the user database lists them, or as anyone).
// A file the user cannot read is refused just as one that does not exist, so the
// helper's answer tells the peer nothing about files that only root may see.
//
// Only a regular file is opened for reading: the path is located without opening
// it (O_PATH), so a device or FIFO put there has no effect and holds nothing.
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/live/io/file_descriptor.h"

namespace peers::helper {

struct PeerReadableFile {
    platform::live::FileDescriptor descriptor;  // open for reading
    struct stat status {};

    static std::optional<PeerReadableFile> open(const std::string& path, uid_t user);
};

}  // namespace peers::helper
