#include "peers/helper/update_installer.h"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/posix_io.h"

extern char** environ;

namespace peers::helper {
namespace {

using platform::foundation::Error;
using platform::live::FileDescriptor;
using Signature = std::array<unsigned char, crypto_sign_BYTES>;

static_assert(HelperSettings::kPublicKeyBytes == crypto_sign_PUBLICKEYBYTES);

Error failure(UpdateInstaller::Code code, std::string description) {
    return Error(UpdateInstaller::kErrorDomain, code, std::move(description));
}

// The copy goes when the install is over, whatever its outcome.
class RemovedAtEnd {
public:
    explicit RemovedAtEnd(std::string path) : path_(std::move(path)) {}
    ~RemovedAtEnd() { ::unlink(path_.c_str()); }
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

private:
    std::string path_;
};

// A regular file opened for reading; O_NONBLOCK so that a FIFO cannot hold the helper.
FileDescriptor openRegularFile(const std::string& path, struct stat& file) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd && (::fstat(fd.get(), &file) != 0 || !S_ISREG(file.st_mode))) fd.reset();
    return fd;
}

std::optional<Signature> readSignature(const std::string& path) {
    struct stat file {};
    const auto fd = openRegularFile(path, file);
    if (!fd || file.st_size != static_cast<off_t>(crypto_sign_BYTES)) return std::nullopt;
    Signature signature{};
    if (!platform::live::readAll(fd.get(), signature.data(), signature.size()).complete()) return std::nullopt;
    return signature;
}

// The helper's folder: a directory of the helper's own user that only it may enter.
bool prepareFolder(const std::string& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat made {};
    if (::lstat(folder.c_str(), &made) != 0 || !S_ISDIR(made.st_mode) || made.st_uid != ::geteuid()) return false;
    return (made.st_mode & 07777) == 0700 || ::chmod(folder.c_str(), 0700) == 0;
}

// Copies `source` to a new file in `folder`; its path, or nothing.
std::optional<std::string> copyInto(const std::string& folder, const std::string& source) {
    struct stat file {};
    const auto in = openRegularFile(source, file);
    if (!in) return std::nullopt;
    std::string copy = folder + "/installer-XXXXXX";
    FileDescriptor out(::mkostemp(copy.data(), O_CLOEXEC));
    if (!out) return std::nullopt;
    std::array<char, 64 * 1024> buffer;
    bool copied = true;
    for (;;) {
        const ssize_t got = platform::live::readSome(in.get(), buffer.data(), buffer.size());
        if (got < 0 ||
            (got > 0 && !platform::live::writeAll(out.get(), buffer.data(), static_cast<std::size_t>(got)).complete()))
            copied = false;
        if (got <= 0) break;
    }
    // Closed before it runs: a file still open for writing cannot be executed.
    if (!copied || ::fchmod(out.get(), 0700) != 0 || !out.close()) {
        ::unlink(copy.c_str());
        return std::nullopt;
    }
    return copy;
}

bool verify(const std::string& copy, const Signature& signature, const HelperSettings::PublicKey& key) {
    struct stat file {};
    const auto fd = openRegularFile(copy, file);
    if (!fd) return false;
    const auto size = static_cast<std::size_t>(file.st_size);
    if (size == 0) return crypto_sign_verify_detached(signature.data(), nullptr, 0, key.data()) == 0;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapped == MAP_FAILED) return false;
    const bool valid =
        crypto_sign_verify_detached(signature.data(), static_cast<const unsigned char*>(mapped), size, key.data()) == 0;
    ::munmap(mapped, size);
    return valid;
}

struct Run {
    int spawnError = 0;  // errno of a program that could not be started
    int waitStatus = 0;  // else how it ended
};

// Runs `program` with one argument and waits for it.
Run run(const std::string& program, const std::string& argument) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The installer starts with plain signal handling, whatever the helper's is.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t child = 0;
    Run result;
    result.spawnError = ::posix_spawn(&child, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (result.spawnError != 0) return result;
    if (platform::live::retryOnInterrupt([&] { return ::waitpid(child, &result.waitStatus, 0); }) < 0)
        result.spawnError = errno;
    return result;
}

}  // namespace

UpdateInstaller::UpdateInstaller(std::string folder, std::optional<HelperSettings::PublicKey> publicKey)
    : folder_(std::move(folder)), publicKey_(publicKey) {}

std::optional<Error> UpdateInstaller::install(const std::string& installerPath, std::int32_t processID) const {
    if (!publicKey_) return failure(NoKey, "No update key is set, so no installer is accepted.");
    const auto signaturePath = installerPath + ".sig";
    const auto signature = readSignature(signaturePath);
    if (!signature)
        return failure(SignatureMissing, "The installer's signature " + signaturePath + " is missing or is not " +
                                             std::to_string(crypto_sign_BYTES) + " bytes.");
    if (!prepareFolder(folder_))
        return failure(CopyFailed, "The installer could not be copied: the folder " + folder_ + " cannot be used.");
    const auto copy = copyInto(folder_, installerPath);
    if (!copy) return failure(CopyFailed, "The installer " + installerPath + " could not be copied.");
    RemovedAtEnd removed(*copy);

    if (sodium_init() < 0) return failure(SignatureBad, "Signatures cannot be checked.");
    if (!verify(*copy, *signature, *publicKey_))
        return failure(SignatureBad, "The installer's signature does not match the installer.");

    const auto ran = run(*copy, std::to_string(processID));
    if (ran.spawnError != 0)
        return failure(StartFailed,
                       std::string("The installer could not be run: ") + std::strerror(ran.spawnError) + ".");
    const int status = ran.waitStatus;
    if (WIFSIGNALED(status))
        return failure(InstallerFailed, "The installer was ended by signal " + std::to_string(WTERMSIG(status)) + ".");
    if (WEXITSTATUS(status) != 0)
        return failure(InstallerFailed,
                       "The installer failed with status " + std::to_string(WEXITSTATUS(status)) + ".");
    return std::nullopt;
}

}  // namespace peers::helper
