#pragma once
// Installs an update that the host hands over: the installer is copied into the
// helper's own folder (made 0700), and it is the copy that is checked and run, so
// the file cannot change between the check and the run. The copy must carry an
// Ed25519 detached signature, the 64 bytes in `<installer>.sig` next to the
// original, made with the key whose public half is in the helper's settings; while
// no key is set every installer is refused. A verified copy runs without a shell,
// as `<copy> <host process id>`, in a clean environment (a fixed PATH and
// VANDREL_SYSTEM_ROOT, nothing of the helper's own); the helper waits for it and
// removes the copy.
//
// The helper runs as root, the caller does not:
// - the process id must be the caller's own (as the connection knows it);
// - the installer and its signature are read only when the caller's user could
//   read them itself; any other path, a missing one included, gets the one answer
//   `Unreadable`, so the answers tell nothing about files only root may see;
// - an installer larger than the size limit (HelperSettings::installerSizeLimit)
//   is refused before anything is copied, and the copy stops at the limit.
//
// A signature covers the installer's content only: an older signed installer can
// be handed over again and is run.
//
// Failures are errors of the domain "com.olvenna.app.helper" with one of the codes
// below and a description of what failed.
#include <cstdint>
#include <optional>
#include <string>

#include "peers/helper/helper_settings.h"
#include "platform/foundation/error.h"
#include "platform/xpc/xpc.h"

namespace peers::helper {

class UpdateInstaller {
public:
    static constexpr const char* kErrorDomain = "com.olvenna.app.helper";
    enum Code : std::int64_t {
        NoKey = 1,
        SignatureMalformed = 2,  // the signature file is not 64 bytes
        CopyFailed = 3,
        SignatureBad = 4,
        StartFailed = 5,
        InstallerFailed = 6,
        Unreadable = 7,  // the caller cannot read the installer or its signature (or they do not exist)
        TooLarge = 8,
        NotTheCallersProcess = 9,  // the process id is not the caller's (or the caller is unknown)
        Busy = 10,                 // too many updates wait already (see ReferenceHelper)
    };

    UpdateInstaller(std::string folder, std::optional<HelperSettings::PublicKey> publicKey,
                    std::uint64_t sizeLimit = HelperSettings::kDefaultInstallerSizeLimit);

    // Blocks until the installer has ended; nothing when it ended with status 0.
    // `caller` is the peer that asked (platform::xpc::currentPeer()).
    std::optional<platform::foundation::Error> install(const std::string& installerPath, std::int32_t processID,
                                                       const std::optional<platform::xpc::PeerInfo>& caller) const;

private:
    std::string folder_;
    std::optional<HelperSettings::PublicKey> publicKey_;
    std::uint64_t sizeLimit_;
};

}  // namespace peers::helper
