/*
 * Forwards the free functions and two process-wide objects to the foundation runtime of the
 * current platform. The runtime is looked up again on each call, so FileManager and ProcessInfo
 * hold no reference to it and no state.
 */
#include "platform/foundation/foundation.h"

#include "platform/seam_access.h"

namespace platform::foundation {

Runtime& runtime() { return internal::require(current().foundation, "foundation"); }

FileManager& FileManager::defaultManager() {
    // A function-local static is built on first use, and the language makes that first use
    // thread-safe.
    static FileManager manager;
    return manager;
}

bool FileManager::fileExistsAtPath(const std::string& path) const { return runtime().fileExistsAtPath(path); }

ProcessInfo& ProcessInfo::processInfo() {
    static ProcessInfo info;
    return info;
}

std::int32_t ProcessInfo::processIdentifier() const { return runtime().processIdentifier(); }

void systemLog(const std::string& line) { runtime().systemLog(line); }
void printLine(const std::string& line) { runtime().printLine(line); }
void printErrorLine(const std::string& line) { runtime().printErrorLine(line); }
std::optional<std::string> pendingDynamicLoaderError() { return runtime().pendingDynamicLoaderError(); }

}  // namespace platform::foundation
