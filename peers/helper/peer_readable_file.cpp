/*
 * Opens a file for a peer by locating it first, judging the located file and its folders against
 * the peer's user, and reopening that same file for reading. The permission checks are worked out
 * here from mode bits, because the kernel would judge the helper's own rights instead. Only the
 * owner, group and other bits are consulted.
 */
#include "peers/helper/peer_readable_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "peers/helper/located_file.h"

namespace peers::helper {
namespace {

using platform::live::FileDescriptor;

constexpr int kMostGroups = 4096;

struct User {
    uid_t uid;
    std::vector<gid_t> groups;
};

// The user's groups as the user database lists them; none for an unknown user.
User userOf(uid_t uid) {
    User user{uid, {}};
    std::vector<char> buffer(16 * 1024);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return user;
    int count = 64;
    for (;;) {
        user.groups.resize(static_cast<std::size_t>(count));
        const int previous = count;
        // When the array is too small the call fails and normally puts the needed number in count:
        // with 100 groups, the first try at 64 fails and the second has room for 100.
        if (::getgrouplist(found->pw_name, found->pw_gid, user.groups.data(), &count) >= 0) break;
        if (count <= previous) count = previous * 2;  // some implementations do not say how many
        // Past the limit only the primary group is kept, which also ends the loop.
        if (count > kMostGroups) {
            user.groups.assign(1, found->pw_gid);
            return user;
        }
    }
    user.groups.resize(static_cast<std::size_t>(count));
    return user;
}

// Whether `user` has the access of `bits` (4 read, 1 search) to a file of `status`.
bool permits(const struct stat& status, const User& user, mode_t bits) {
    if (user.uid == 0) return true;
    // As in the kernel, the first class that matches decides alone: an owner of a file with mode
    // 0044 is refused though everyone else may read it. Shifting moves the bits into place, so 4
    // << 6 is 0400.
    if (status.st_uid == user.uid) return (status.st_mode & (bits << 6)) == (bits << 6);
    if (std::find(user.groups.begin(), user.groups.end(), status.st_gid) != user.groups.end())
        return (status.st_mode & (bits << 3)) == (bits << 3);
    return (status.st_mode & bits) == bits;
}

// Every folder above `path` may be searched by `user`.
bool foldersSearchable(const std::filesystem::path& path, const User& user) {
    for (auto folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        struct stat status {};
        // stat follows links, so a linked folder is judged by its target.
        if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || !permits(status, user, S_IXOTH))
            return false;
        // The parent of "/" is "/" itself, so without this stop the loop would never end.
        if (folder == folder.root_path()) break;
    }
    return true;
}

}  // namespace

std::optional<PeerReadableFile> PeerReadableFile::open(const std::string& path, uid_t uid) {
    // A relative path would be resolved against the helper's working directory, not the peer's.
    if (path.empty() || path.front() != '/') return std::nullopt;
    FileDescriptor located(::open(path.c_str(), O_PATH | O_CLOEXEC));
    PeerReadableFile file;
    if (!located || ::fstat(located.get(), &file.status) != 0 || !S_ISREG(file.status.st_mode)) return std::nullopt;
    const auto user = userOf(uid);
    const auto resolved = resolvedPath(located.get());
    // The named path and the resolved one can run through different folders when links are
    // involved, so both must be searchable.
    if (!permits(file.status, user, S_IROTH) || resolved.empty() || !foldersSearchable(path, user) ||
        !foldersSearchable(resolved, user))
        return std::nullopt;
    file.descriptor.reset(::open(descriptorPath(located.get()).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    struct stat reopened {};
    // Device and inode together identify a file; a mismatch means the opened file is not the one
    // just judged.
    if (!file.descriptor || ::fstat(file.descriptor.get(), &reopened) != 0 || reopened.st_ino != file.status.st_ino ||
        reopened.st_dev != file.status.st_dev)
        return std::nullopt;
    return file;
}

}  // namespace peers::helper
