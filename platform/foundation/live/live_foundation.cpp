/*
 * Answers foundation calls from the running system. With no path given, the main bundle is worked
 * out from the executable's own location. Both print methods share one mutex, so a line to
 * standard output and a line to standard error are written one after the other.
 */
#include "platform/foundation/live/live_foundation.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/live/system_root.h"

namespace platform::foundation {

LiveFoundation::LiveFoundation() : LiveFoundation(LiveBundle::bundlePathForExecutable(executablePath())) {}

LiveFoundation::LiveFoundation(std::string bundlePath, std::FILE* standardOutput)
    : bundle_(std::make_shared<LiveBundle>(std::move(bundlePath))), standardOutput_(standardOutput) {}

std::string LiveFoundation::executablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw std::runtime_error("cannot find the running executable: " + error.message());
    return path.string();
}

namespace {
// The system's own folders ("/Library/...", where privileged helpers are installed)
// live under the system root, so that the product can run in a folder of its own.
std::string resolve(const std::string& path) {
    // Matches at the start only: "/Library/X" is moved under the system root, "/home/a/Library/X"
    // is left as it is.
    return path.rfind("/Library/", 0) == 0 ? live::systemPath(path) : path;
}
}  // namespace

bool LiveFoundation::fileExistsAtPath(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link whose target is gone counts as missing, as does a path that
    // can't be reached for lack of permission.
    return ::stat(resolve(path).c_str(), &info) == 0;
}

std::optional<std::string> LiveFoundation::pendingDynamicLoaderError() {
    // dlerror clears the message it returns, so a second call in a row finds none. The text is
    // copied because later loader calls may overwrite its buffer.
    if (const char* message = ::dlerror()) return std::string(message);
    return std::nullopt;
}

std::int32_t LiveFoundation::processIdentifier() { return static_cast<std::int32_t>(::getpid()); }

void LiveFoundation::systemLog(const std::string& line) {
    // The line is data, never a format.
    ::syslog(LOG_NOTICE, "%s", line.c_str());
}

void LiveFoundation::printLine(const std::string& line) {
    // Held across the text, the newline and the flush, so that another thread's line can't land
    // between them.
    std::lock_guard lock(outputMutex_);
    std::fwrite(line.data(), 1, line.size(), standardOutput_);
    std::fputc('\n', standardOutput_);
    std::fflush(standardOutput_);
}

void LiveFoundation::printErrorLine(const std::string& line) {
    std::lock_guard lock(outputMutex_);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace platform::foundation
