#pragma once
// Asking polkit, the system's authority for administrative actions, through its
// own programs: pkcheck for whether this process may do an action (polkit's agent
// asks the person, or pkcheck's own agent on the terminal when no agent runs), and
// pkexec to run a program as root for it. The program pkexec runs belongs to the
// action through the action's `org.freedesktop.policykit.exec.path`, and an
// authorization polkit keeps for a short time (auth_admin_keep) spares the person
// a second question.
#include <chrono>
#include <string>
#include <vector>

#include "platform/service_management/live/system_command.h"

namespace platform::service_management {

class PolkitAuthority {
public:
    struct Settings {
        std::string pkcheckPath;
        std::string pkexecPath;
        std::string actionId;
        // How long a question may wait for the person.
        std::chrono::milliseconds timeout;
    };
    // /usr/bin/pkcheck, /usr/bin/pkexec, the helper installation action, 5 minutes.
    static Settings defaultSettings();
    static constexpr const char* kInstallHelperAction = "com.vandrel.app.install-helper";

    explicit PolkitAuthority(Settings settings) : settings_(std::move(settings)) {}

    // Both programs are there to be run.
    bool available() const;

    enum class Answer { Authorized, NotAuthorized, NeedsInteraction, Dismissed, Unavailable };
    // Whether this process may do the action; only with `interactionAllowed` may
    // polkit ask someone. Unavailable: polkit could not be asked (no pkcheck, no
    // polkit daemon, an action it does not know).
    Answer check(bool interactionAllowed) const;

    // Runs `command` (its program by absolute path) as root through pkexec, which
    // ends with status 126 when polkit refused and 127 when it could not ask.
    static constexpr int kPkexecRefused = 126;
    static constexpr int kPkexecFailed = 127;
    SystemCommand::Outcome runAsAdministrator(const std::vector<std::string>& command) const;

private:
    const Settings settings_;
};

}  // namespace platform::service_management
