#include "peers/helper/trusted_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "peers/helper/located_file.h"

namespace peers::helper {
namespace {

using platform::live::FileDescriptor;

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

bool ownerTrusted(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// Only root and `owner` may change the folder: they own it, and others may not
// write it unless it is sticky.
bool folderSafe(const struct stat& folder, uid_t owner) {
    if (folder.st_uid != 0 && folder.st_uid != owner) return false;
    return (folder.st_mode & kWritableByOthers) == 0 || (folder.st_mode & S_ISVTX) != 0;
}

// Walks `path` (absolute, no symbolic links, as the kernel resolved it) from "/",
// one folder at a time without following links, checking each folder; true when
// every folder is safe and the path still names `file`.
bool folderChainSafe(const std::string& path, const struct stat& file) {
    if (path.size() < 2 || path.front() != '/') return false;
    FileDescriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string_view rest(path);
    rest.remove_prefix(1);
    for (;;) {
        struct stat status {};
        if (!folder || ::fstat(folder.get(), &status) != 0 || !folderSafe(status, file.st_uid)) return false;
        const auto slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        if (name.empty() || name == "." || name == "..") return false;
        if (slash == std::string_view::npos) {
            struct stat named {};
            return ::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                   named.st_dev == file.st_dev && named.st_ino == file.st_ino;
        }
        folder.reset(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        rest.remove_prefix(slash + 1);
    }
}

}  // namespace

TrustedFile TrustedFile::open(const std::string& path) {
    TrustedFile result(Outcome::Unreadable);
    FileDescriptor located(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!located || ::fstat(located.get(), &result.status_) != 0 || !S_ISREG(result.status_.st_mode)) return result;
    const auto& file = result.status_;
    if (!ownerTrusted(file.st_uid) || (file.st_mode & kWritableByOthers) != 0 ||
        !folderChainSafe(resolvedPath(located.get()), file)) {
        result.outcome_ = Outcome::Unsafe;
        return result;
    }
    // A regular file, so opening it has no side effect; the same file by construction.
    FileDescriptor readable(::open(descriptorPath(located.get()).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    struct stat reopened {};
    if (!readable || ::fstat(readable.get(), &reopened) != 0 || reopened.st_ino != file.st_ino ||
        reopened.st_dev != file.st_dev)
        return result;
    result.fd_ = std::move(readable);
    result.outcome_ = Outcome::Opened;
    return result;
}

}  // namespace peers::helper
