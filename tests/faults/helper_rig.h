#pragma once
// Helper mode in a temporary system root: the host bundle's `vandrel-host --console`
// allowed to install the reference helper, which runs as this process's user, and
// the daemons it started (launcher, helper), ended with the rig. The helper can be
// told, before it starts, to stall on methods (its "stallOn" setting).
#include <sys/types.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e_tunnel/host_process.h"
#include "tests/e2e_tunnel/temporary_root.h"

namespace faults {

class HelperRig {
public:
    static constexpr const char* kLabel = "com.olvenna.app.helper";
    static constexpr const char* kUpdateChannel = "com.vandrel.app/inAppUpdate";

    explicit HelperRig(const std::set<std::string>& stallOn = {});
    ~HelperRig();
    HelperRig(const HelperRig&) = delete;
    HelperRig& operator=(const HelperRig&) = delete;

    // `privilegedUid`: the user the host requires of its helper (this one's by default).
    std::unique_ptr<e2e_tunnel::HostProcess> startHost(std::optional<unsigned> privilegedUid = std::nullopt) const;

    std::string path(const std::string& inRoot) const { return root_.path(inRoot); }
    const std::string& rootPath() const { return root_.path(); }
    std::string socketPath() const;
    std::string settingsPath() const;
    std::optional<pid_t> helperPid() const;
    std::optional<pid_t> launcherPid() const;
    // How many calls of `method` the helper's journal holds.
    int journaled(const std::string& method) const;
    // The helpers started from now on stall on nothing; a running one keeps its setting.
    void stopStalling() const;

private:
    e2e_tunnel::TemporaryRoot root_;
};

}  // namespace faults
