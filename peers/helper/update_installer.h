#pragma once
// Installs an update that the host hands over: the installer is copied into the
// helper's own folder (made 0700), and it is the copy that is checked and run, so
// the file cannot change between the check and the run. The copy must carry an
// Ed25519 detached signature, the 64 bytes in `<installer>.sig` next to the
// original, made with the key whose public half is in the helper's settings; while
// no key is set every installer is refused. A verified copy runs without a shell,
// as `<copy> <host process id>`; the helper waits for it and removes the copy.
//
// Failures are errors of the domain "com.olvenna.app.helper" with one of the codes
// below and a description of what failed.
#include <cstdint>
#include <optional>
#include <string>

#include "peers/helper/helper_settings.h"
#include "platform/foundation/error.h"

namespace peers::helper {

class UpdateInstaller {
public:
    static constexpr const char* kErrorDomain = "com.olvenna.app.helper";
    enum Code : std::int64_t {
        NoKey = 1,
        SignatureMissing = 2,
        CopyFailed = 3,
        SignatureBad = 4,
        StartFailed = 5,
        InstallerFailed = 6,
    };

    UpdateInstaller(std::string folder, std::optional<HelperSettings::PublicKey> publicKey);

    // Blocks until the installer has ended; nothing when it ended with status 0.
    std::optional<platform::foundation::Error> install(const std::string& installerPath, std::int32_t processID) const;

private:
    std::string folder_;
    std::optional<HelperSettings::PublicKey> publicKey_;
};

}  // namespace peers::helper
