#pragma once
// Authorization and blessing for real.
//
// Authorization: a reference without rights is always given. Rights are granted by
// the unattended setting (VANDREL_AUTHORIZATION) when it is set. Otherwise, when
// polkit is asked (by default: this process is not root, the system root is "/"
// and polkit's programs are there), polkit decides whether this process may install
// the helper (see PolkitAuthority): not authorized gives errAuthorizationDenied,
// a dismissed question errAuthorizationCanceled, a question not allowed
// errAuthorizationInteractionNotAllowed. Without polkit, or when it cannot be asked,
// the person at the controlling terminal answers a yes-or-no question when
// interaction is allowed; when there is nobody to ask the request is refused with
// errAuthorizationInteractionNotAllowed, and a "no" gives errAuthorizationCanceled.
// References are counted until freed.
//
// Blessing, with a reference that holds the bless right: the helper executable
// `Contents/Library/LaunchServices/<label>` of the main bundle is installed at
// `<system root>/Library/PrivilegedHelperTools/<label>` (see HelperInstaller, and
// system_root.h for where that is under "/"). Where systemd runs, its units are
// installed and systemd serves it (see SystemdService); elsewhere the launcher (see
// LauncherControl) is (re)started to serve it. Either way a running older helper
// ends and the next connection starts the new one. See HelperBlessing: this process
// does it, or, with rights polkit granted, the bundle's installing program run as
// root through pkexec.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/service_management/live/helper_blessing.h"
#include "platform/service_management/live/polkit_authority.h"
#include "platform/service_management/live/systemd_service.h"
#include "platform/service_management/service_management.h"

namespace platform::service_management {

class LiveServiceManagement : public Runtime {
public:
    struct Options {
        // Where the question is asked.
        std::string terminalPath;
        // The launcher, how long it may take, and how blessing tells that systemd
        // runs; the launcher is the main bundle's when not given.
        HelperBlessing::Settings blessing;
        // Where polkit's programs are and the action asked about.
        PolkitAuthority::Settings polkit;
        // Whether polkit is asked; by default, when this process is not root, the
        // system root is "/" and polkit's programs are there.
        std::optional<bool> asksPolkit;
    };
    static Options defaultOptions();

    LiveServiceManagement();
    explicit LiveServiceManagement(Options options);

    OSStatus authorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                                 AuthorizationFlags flags, AuthorizationRef* authorization) override;
    OSStatus authorizationFree(AuthorizationRef authorization, AuthorizationFlags flags) override;
    bool jobBless(SMDomain domain, const std::string& label, AuthorizationRef authorization,
                  std::optional<foundation::Error>* error) override;

    // What the system's service manager does for a blessed helper after a crash or
    // a restart: when helper `label` is installed and no launcher runs, starts one
    // to serve it. Blocks until the launcher serves or has failed (logged). For
    // connections that find nothing serving the helper's socket. Nothing where
    // systemd runs: its enabled socket unit serves the helper.
    void serveInstalledHelper(const std::string& label);

    // References handed out and not freed yet.
    std::size_t liveReferences() const;

private:
    struct Rights {
        bool bless = false;
        bool grantedByPolkit = false;
    };

    OSStatus grant(AuthorizationFlags flags, bool* byPolkit);
    bool asksPolkit() const;
    std::optional<HelperBlessing::Failure> blessAsAdministrator(const std::string& bundlePath,
                                                                const std::string& label) const;
    std::string launcherPath() const;
    std::string question() const;

    const Options options_;
    mutable std::mutex mutex_;
    std::map<std::uintptr_t, Rights> references_;
    std::uintptr_t nextReference_ = 0x1000;
    std::mutex promptMutex_;  // one question at a time
    std::mutex blessMutex_;   // one installation or launcher start at a time
};

}  // namespace platform::service_management
