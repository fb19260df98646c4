/*
 * Runs polkit's pkcheck and pkexec through SystemCommand, both under the same timeout. check turns
 * pkcheck's exit status into an Answer, whereas runAsAdministrator hands back the raw outcome for
 * its caller to interpret. Nothing is remembered between the two calls here; pkexec makes polkit
 * decide again.
 */
#include "platform/service_management/live/polkit_authority.h"

#include <sys/wait.h>
#include <unistd.h>

namespace platform::service_management {

PolkitAuthority::Settings PolkitAuthority::defaultSettings() {
    return Settings{"/usr/bin/pkcheck", "/usr/bin/pkexec", kInstallHelperAction, std::chrono::minutes(5)};
}

bool PolkitAuthority::available() const {
    return ::access(settings_.pkcheckPath.c_str(), X_OK) == 0 && ::access(settings_.pkexecPath.c_str(), X_OK) == 0;
}

PolkitAuthority::Answer PolkitAuthority::check(bool interactionAllowed) const {
    // This process waits for the answer, so its id cannot name another process meanwhile.
    std::vector<std::string> command{settings_.pkcheckPath, "--action-id", settings_.actionId, "--process",
                                     std::to_string(::getpid())};
    // Without these options pkcheck answers at once with status 2 if someone would have to be
    // asked, which becomes NeedsInteraction.
    if (interactionAllowed) {
        command.emplace_back("--allow-user-interaction");
        command.emplace_back("--enable-internal-agent");
    }
    const auto outcome = SystemCommand::execute(command, settings_.timeout);
    // A pkcheck that was killed at the timeout or ended by a signal has given no answer, so this
    // counts as Unavailable and not as a refusal.
    if (outcome.notStarted || !outcome.closedInTime || !outcome.waitStatus || !WIFEXITED(*outcome.waitStatus))
        return Answer::Unavailable;
    switch (WEXITSTATUS(*outcome.waitStatus)) {
        case 0:
            return Answer::Authorized;
        case 1:
            return Answer::NotAuthorized;
        case 2:
            return Answer::NeedsInteraction;
        case 3:
            return Answer::Dismissed;
        default:
            return Answer::Unavailable;
    }
}

SystemCommand::Outcome PolkitAuthority::runAsAdministrator(const std::vector<std::string>& command) const {
    std::vector<std::string> arguments{settings_.pkexecPath};
    // The program and its arguments follow pkexec as separate entries, so blanks in a bundle's
    // path need no quoting.
    arguments.insert(arguments.end(), command.begin(), command.end());
    return SystemCommand::execute(arguments, settings_.timeout);
}

}  // namespace platform::service_management
