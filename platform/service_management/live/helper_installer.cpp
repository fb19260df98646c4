/*
 * Copies the source through one open descriptor into a uniquely named temporary file, and gives it
 * the final name only after its content and mode are complete. Each failure after the temporary
 * file is made goes through one lambda that removes it and words the message, so the destination
 * keeps its old content.
 */
#include "platform/service_management/live/helper_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/posix_io.h"
#include "platform/live/system_root.h"

namespace platform::service_management {
namespace {

using live::FileDescriptor;

std::string reason(int error) { return std::strerror(error); }

bool copyAll(int from, int to) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const auto n = live::readSome(from, buffer.data(), buffer.size());
        if (n < 0) return false;
        if (n == 0) return true;
        // A short write counts as failure, so true means every byte up to the end of input was
        // passed on.
        if (!live::writeAll(to, buffer.data(), static_cast<std::size_t>(n)).complete()) return false;
    }
}

}  // namespace

std::string HelperInstaller::installedPath(const std::string& label) {
    return live::systemPath("/Library/PrivilegedHelperTools/" + label);
}

std::optional<std::string> HelperInstaller::install(const std::string& source, const std::string& destination,
                                                    unsigned mode) {
    const FileDescriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!input || ::fstat(input.get(), &info) != 0)
        return "The file " + source + " cannot be read: " + reason(errno);
    // Checked on the open descriptor, so the file tested is the very one copied, even if the path
    // changes meanwhile.
    if (!S_ISREG(info.st_mode)) return "The file " + source + " is not a regular file.";

    const std::filesystem::path target(destination);
    const auto folder = target.parent_path();
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) return "The folder " + folder.string() + " cannot be made: " + made.message();

    // Made in the target's folder because rename cannot cross file systems. For "tool" the
    // template is ".tool.XXXXXX", whose last six characters mkostemp replaces in place.
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    FileDescriptor output(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!output) return "Nothing can be written in " + folder.string() + ": " + reason(errno);
    const auto failed = [&](const std::string& what) {
        // Saved first, because unlink may overwrite errno before the message is built.
        const int error = errno;
        ::unlink(temporary.c_str());
        return "Nothing can be installed at " + destination + " (" + what + "): " + reason(error);
    };
    if (!copyAll(input.get(), output.get())) return failed("copy");
    // Flushed before the rename, or a crash could leave the final name on an incomplete file.
    if (::fsync(output.get()) != 0) return failed("flush");
    // mkostemp creates the file with mode 0600; fchmod sets the wanted bits exactly, without the
    // umask.
    if (::fchmod(output.get(), mode) != 0) return failed("mode");
    if (!output.close()) return failed("close");
    if (::rename(temporary.c_str(), destination.c_str()) != 0) return failed("rename");
    // The rename itself is on disk once the folder is.
    const FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort: the new file is already in place, so a failure here is not reported.
    if (directory) ::fsync(directory.get());
    return std::nullopt;
}

}  // namespace platform::service_management
