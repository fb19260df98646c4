/*
 * Takes an installer named by a caller through a chain of checks and stops at the first that
 * fails, returning an error with its own code and text. The cheap refusals (key, process id,
 * readability, size, signature length) come before anything is written to disk. Then the content
 * is copied into a private folder, and from there on only the copy is verified, run and waited
 * for. copyInto removes the copy when copying fails; after it succeeds, a guard object in install
 * does so on the remaining return paths.
 */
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
#include <variant>
#include <vector>

#include "peers/helper/peer_readable_file.h"
#include "platform/live/child_environment.h"
#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/posix_io.h"

namespace peers::helper {
namespace {

using platform::foundation::Error;
using platform::live::FileDescriptor;
using Signature = std::array<unsigned char, crypto_sign_BYTES>;

// libsodium reads the key through a bare pointer without a length, so a shorter array would be
// read past its end.
static_assert(HelperSettings::kPublicKeyBytes == crypto_sign_PUBLICKEYBYTES);

Error failure(UpdateInstaller::Code code, std::string description) {
    return Error(UpdateInstaller::kErrorDomain, code, std::move(description));
}

// The copy goes when the install is over, whatever its outcome.
class RemovedAtEnd {
public:
    explicit RemovedAtEnd(std::string path) : path_(std::move(path)) {}
    ~RemovedAtEnd() { ::unlink(path_.c_str()); }
    // Not copyable: a second object with the same path would unlink the file when the first of
    // them went, perhaps before it had run.
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

private:
    std::string path_;
};

// A regular file of the helper's own opened for reading.
FileDescriptor openRegularFile(const std::string& path, struct stat& file) {
    // The type is known only after the open, so O_NONBLOCK keeps a FIFO from blocking it and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd && (::fstat(fd.get(), &file) != 0 || !S_ISREG(file.st_mode))) fd.reset();
    return fd;
}

std::optional<Signature> readSignature(const PeerReadableFile& file) {
    // The raw signature must be exactly this long: the same 64 bytes written as 128 hex digits are
    // refused here. A read that comes up short gives nothing as well.
    if (file.status.st_size != static_cast<off_t>(crypto_sign_BYTES)) return std::nullopt;
    Signature signature{};
    if (!platform::live::readAll(file.descriptor.get(), signature.data(), signature.size()).complete())
        return std::nullopt;
    return signature;
}

// The helper's folder: a directory of the helper's own user that only it may enter.
bool prepareFolder(const std::string& folder) {
    // The error can be ignored because a missing parent makes the mkdir below fail.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat made {};
    // lstat does not follow a symbolic link, so a link at this path fails the directory test even
    // when it points to a proper folder.
    if (::lstat(folder.c_str(), &made) != 0 || !S_ISDIR(made.st_mode) || made.st_uid != ::geteuid()) return false;
    // A folder left from earlier with mode 0755 is narrowed to 0700; the mask also covers the
    // setuid, setgid and sticky bits.
    return (made.st_mode & 07777) == 0700 || ::chmod(folder.c_str(), 0700) == 0;
}

// Copies what `in` holds to a new file in `folder`, `limit` bytes at most; its
// path, or why not.
std::variant<std::string, UpdateInstaller::Code> copyInto(const std::string& folder, int in, std::uint64_t limit) {
    // mkostemp replaces the X's in place, so `copy` holds the real name afterwards. It creates the
    // file anew and never opens an existing one.
    std::string copy = folder + "/installer-XXXXXX";
    FileDescriptor out(::mkostemp(copy.data(), O_CLOEXEC));
    if (!out) return UpdateInstaller::CopyFailed;
    std::array<char, 64 * 1024> buffer;
    std::uint64_t total = 0;
    std::optional<UpdateInstaller::Code> failed;
    for (;;) {
        const ssize_t got = platform::live::readSome(in, buffer.data(), buffer.size());
        if (got <= 0) {
            if (got < 0) failed = UpdateInstaller::CopyFailed;
            break;
        }
        // Counted before writing, so the copy never exceeds the limit. With a limit of 100000 and
        // full reads, the first 65536 bytes are written; the second read brings the total to
        // 131072 and ends the copy with TooLarge.
        total += static_cast<std::uint64_t>(got);
        // The file grew after it was measured.
        if (total > limit) {
            failed = UpdateInstaller::TooLarge;
            break;
        }
        if (!platform::live::writeAll(out.get(), buffer.data(), static_cast<std::size_t>(got)).complete()) {
            failed = UpdateInstaller::CopyFailed;
            break;
        }
    }
    // Closed before it runs: a file still open for writing cannot be executed.
    if (!failed && (::fchmod(out.get(), 0700) != 0 || !out.close())) failed = UpdateInstaller::CopyFailed;
    // The caller gets a code instead of a path here and could not remove the partial file itself.
    if (failed) {
        ::unlink(copy.c_str());
        return *failed;
    }
    return copy;
}

bool verify(const std::string& copy, const Signature& signature, const HelperSettings::PublicKey& key) {
    struct stat file {};
    const auto fd = openRegularFile(copy, file);
    if (!fd) return false;
    const auto size = static_cast<std::size_t>(file.st_size);
    // mmap refuses a length of zero, so an empty file is checked as an empty message without a
    // mapping.
    if (size == 0) return crypto_sign_verify_detached(signature.data(), nullptr, 0, key.data()) == 0;
    // The detached check wants the whole message in one contiguous buffer; mapping the file
    // provides that without reading it into the heap.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapped == MAP_FAILED) return false;
    const bool valid =
        crypto_sign_verify_detached(signature.data(), static_cast<const unsigned char*>(mapped), size, key.data()) == 0;
    ::munmap(mapped, size);
    return valid;
}

// `waitStatus` means something only while `spawnError` is 0, so callers look at `spawnError`
// first.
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
    // Ignored signals stay ignored across an exec, and so does a blocked mask; both are reset for
    // the child.
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags posix_spawn would disregard the two signal sets given above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t child = 0;
    Run result;
    platform::live::ChildEnvironment environment;
    // posix_spawn returns the error number itself and does not report it through errno.
    result.spawnError =
        ::posix_spawn(&child, program.c_str(), nullptr, &attributes, argv.data(), environment.entries());
    posix_spawnattr_destroy(&attributes);
    if (result.spawnError != 0) return result;
    // Without a successful wait there is no status to decode, so the error goes into the field
    // that callers test first.
    if (platform::live::retryOnInterrupt([&] { return ::waitpid(child, &result.waitStatus, 0); }) < 0)
        result.spawnError = errno;
    return result;
}

}  // namespace

UpdateInstaller::UpdateInstaller(std::string folder, std::optional<HelperSettings::PublicKey> publicKey,
                                 std::uint64_t sizeLimit)
    : folder_(std::move(folder)), publicKey_(publicKey), sizeLimit_(sizeLimit) {}

std::optional<Error> UpdateInstaller::install(const std::string& installerPath, std::int32_t processID,
                                              const std::optional<platform::xpc::PeerInfo>& caller) const {
    if (!publicKey_) return failure(NoKey, "No update key is set, so no installer is accepted.");
    // An unknown caller and a wrong process id get the same answer. Past this point `caller` is
    // known to hold a value, which the lines below rely on.
    if (!caller || caller->processIdentifier != processID)
        return failure(NotTheCallersProcess,
                       "The process id " + std::to_string(processID) + " is not the calling process's.");
    // One answer for both files and every reason, so that it says nothing about files the caller cannot see.
    const auto installer = PeerReadableFile::open(installerPath, caller->userIdentifier);
    const auto signatureFile = PeerReadableFile::open(installerPath + ".sig", caller->userIdentifier);
    if (!installer || !signatureFile)
        return failure(Unreadable, "The installer " + installerPath + " or its signature " + installerPath +
                                       ".sig cannot be read by the caller.");
    // Used twice: for the size measured at opening, and for a file that passed that test but grew
    // while being copied.
    const auto tooLarge = [&] {
        return failure(TooLarge, "The installer is larger than " + std::to_string(sizeLimit_) + " bytes.");
    };
    if (static_cast<std::uint64_t>(installer->status.st_size) > sizeLimit_) return tooLarge();
    const auto signature = readSignature(*signatureFile);
    if (!signature)
        return failure(SignatureMalformed, "The installer's signature " + installerPath + ".sig is not " +
                                               std::to_string(crypto_sign_BYTES) + " bytes.");
    if (!prepareFolder(folder_))
        return failure(CopyFailed, "The installer could not be copied: the folder " + folder_ + " cannot be used.");
    const auto copied = copyInto(folder_, installer->descriptor.get(), sizeLimit_);
    // The variant holds a code only on failure, so the std::get of the path below cannot throw.
    if (const auto* code = std::get_if<Code>(&copied))
        return *code == TooLarge ? tooLarge()
                                 : failure(CopyFailed, "The installer " + installerPath + " could not be copied.");
    const auto& copy = std::get<std::string>(copied);
    // Declared only once the copy exists. It lives until install returns, by which time run has
    // waited for the program.
    RemovedAtEnd removed(copy);

    // sodium_init gives 1 when the library was initialised earlier, so only a negative result is a
    // failure.
    if (sodium_init() < 0) return failure(SignatureBad, "Signatures cannot be checked.");
    if (!verify(copy, *signature, *publicKey_))
        return failure(SignatureBad, "The installer's signature does not match the installer.");

    const auto ran = run(copy, std::to_string(processID));
    if (ran.spawnError != 0)
        return failure(StartFailed,
                       std::string("The installer could not be run: ") + std::strerror(ran.spawnError) + ".");
    const int status = ran.waitStatus;
    // The exit status is defined only for a normal exit, so death by signal is tested first: a
    // killed installer reports its signal, one that calls exit(3) reports status 3.
    if (WIFSIGNALED(status))
        return failure(InstallerFailed, "The installer was ended by signal " + std::to_string(WTERMSIG(status)) + ".");
    if (WEXITSTATUS(status) != 0)
        return failure(InstallerFailed,
                       "The installer failed with status " + std::to_string(WEXITSTATUS(status)) + ".");
    return std::nullopt;
}

}  // namespace peers::helper
