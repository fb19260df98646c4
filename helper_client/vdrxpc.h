#pragma once
// The helper client: installing, connecting to and version-checking the privileged
// helper. An immutable value; `ver` and `bld` come from the main bundle's Info.plist.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "helper_client/vdr_helper_protocol.h"
#include "helper_client/xpc_error.h"

namespace platform::xpc { class Connection; }

namespace helper_client {

inline constexpr const char* kHelperMachServiceName = "com.olvenna.app.helper";
inline constexpr const char* kHelperInstallPath = "/Library/PrivilegedHelperTools/com.olvenna.app.helper";

// What a connection's owner offers: its current proxy and a way to restore the
// helper's state after an interruption.
class HelperOwner {
public:
    virtual ~HelperOwner() = default;
    virtual std::shared_ptr<VDRHelperProtocol> currentRemote() = 0;
    virtual void restoreHelperState() = 0;
};

enum class ComparisonResult { orderedAscending = -1, orderedSame = 0, orderedDescending = 1 };

class VDRXPC {
public:
    using VersionCheckCompletion = std::function<void(std::optional<bool> updated)>;

    VDRXPC();

    const std::string& ver() const { return ver_; }
    const std::string& bld() const { return bld_; }

    // A proxy of the helper, installing it first when its file is missing.
    // Throws XPCError. An empty `owner` means none.
    std::shared_ptr<VDRHelperProtocol> connectHelper(std::weak_ptr<HelperOwner> owner) const;
    std::shared_ptr<platform::xpc::Connection> makeHelperConnection(std::weak_ptr<HelperOwner> owner) const;
    // Throws XPCError::helperInstallation.
    void installHelper() const;
    void checkHelperVersion(std::shared_ptr<VDRHelperProtocol> proxy, VersionCheckCompletion completion) const;
    static ComparisonResult compareVersions(const std::string& installed, const std::string& expected);

private:
    std::string ver_;
    std::string bld_;
};

}  // namespace helper_client
