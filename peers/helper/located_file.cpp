/*
 * Uses the /proc/self/fd links, which lead to the file a descriptor holds even if its name has
 * since changed hands.
 */
#include "peers/helper/located_file.h"

#include <limits.h>
#include <unistd.h>

#include <vector>

namespace peers::helper {

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string resolvedPath(int fd) {
    std::vector<char> buffer(PATH_MAX + 1);
    const auto length = ::readlink(descriptorPath(fd).c_str(), buffer.data(), buffer.size());
    // readlink does not report truncation, so a completely filled buffer counts as failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace peers::helper
