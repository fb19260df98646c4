#pragma once
// The helper client: installing, connecting to and version-checking the privileged
// helper. An immutable value; `ver` and `bld` come from the main bundle's Info.plist.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "helper_client/helper_proxy.h"
#include "helper_client/vdr_helper_protocol.h"
#include "helper_client/xpc_error.h"
#include "platform/once_function.h"

namespace platform::xpc { class Connection; }

namespace helper_client {

inline constexpr const char* kHelperMachServiceName = "com.olvenna.app.helper";
inline constexpr const char* kHelperInstallPath = "/Library/PrivilegedHelperTools/com.olvenna.app.helper";

enum class ComparisonResult { orderedAscending = -1, orderedSame = 0, orderedDescending = 1 };

class VDRXPC {
public:
    // What the connection's owner hears, on the connection's queue: `interrupted`
    // each time the helper process ends under it (the connection lives on),
    // `invalidated` once when the helper cannot be reached (the connection is dead).
    struct ConnectionHandlers {
        std::function<void()> interrupted;
        std::function<void()> invalidated;
    };
    using VersionCheckResult = platform::OnceFunction<void(std::optional<bool> updated)>;
    // The two ways a version check ends. `answered` runs once: with the reply's
    // result when the reply comes within the time-out, else with nothing when the
    // time-out fires. `answeredLate` runs only for a reply that comes after that,
    // with its result (the helper may have been replaced by then all the same).
    struct VersionCheckHandlers {
        VersionCheckResult answered;
        VersionCheckResult answeredLate;
    };

    VDRXPC();

    const std::string& ver() const { return ver_; }
    const std::string& bld() const { return bld_; }

    // A proxy of the helper, installing it first when its file is missing.
    // Throws XPCError.
    [[nodiscard]] std::shared_ptr<HelperProxy> connectHelper(ConnectionHandlers handlers) const;
    std::shared_ptr<platform::xpc::Connection> makeHelperConnection(ConnectionHandlers handlers) const;
    // Throws XPCError::helperInstallation.
    void installHelper() const;
    // Asks the helper for its build and replaces an older one with the build this
    // host carries, off the connection's queue. The handlers run on the main queue;
    // without a proxy, `answered` runs at once with nothing.
    void checkHelperVersion(std::shared_ptr<VDRHelperProtocol> proxy, VersionCheckHandlers handlers) const;
    static ComparisonResult compareVersions(const std::string& installed, const std::string& expected);

private:
    std::string ver_;
    std::string bld_;
};

}  // namespace helper_client
