#pragma once
// A file located with O_PATH (found, not opened: a device or FIFO has no side
// effect) and what the helper asks of it before it opens it for real.
#include <string>

namespace peers::helper {

// The path through which the file located at `fd` can be opened for real.
std::string descriptorPath(int fd);
// Where the file located at `fd` lives now, as the kernel names it; empty when
// that cannot be read.
std::string resolvedPath(int fd);

}  // namespace peers::helper
