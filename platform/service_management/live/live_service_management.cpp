/*
 * Turns a request for rights into a reference, and a reference with the bless right into an
 * installed helper. authorizationCreate has grant settle the request and stores the outcome in
 * references_; jobBless looks it up there, so a reference must be created first and not yet freed.
 * The stored grantedByPolkit flag then picks the route: blessing in this process, or the bundle's
 * installing program started through pkexec. serveInstalledHelper needs no reference and shares
 * only blessMutex_ with blessing. mutex_ guards the table and is not held while a person is asked
 * or a helper is installed.
 */
#include "platform/service_management/live/live_service_management.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/foundation/bundle.h"
#include "platform/foundation/foundation.h"
#include "platform/live/system_root.h"
#include "platform/service_management/live/authorization_prompt.h"
#include "platform/service_management/live/helper_installer.h"
#include "platform/service_management/live/launcher_control.h"

namespace platform::service_management {
namespace {

// The handle is just a number in pointer form and is not dereferenced here, so a null, freed or
// invented one simply finds no entry in references_.
std::uintptr_t key(AuthorizationRef reference) { return reinterpret_cast<std::uintptr_t>(reference); }

}  // namespace

LiveServiceManagement::Options LiveServiceManagement::defaultOptions() {
    // The last value leaves the polkit choice open, so asksPolkit works it out afresh at each
    // request.
    return Options{"/dev/tty", HelperBlessing::defaultSettings(), PolkitAuthority::defaultSettings(), std::nullopt};
}

LiveServiceManagement::LiveServiceManagement() : LiveServiceManagement(defaultOptions()) {}

LiveServiceManagement::LiveServiceManagement(Options options) : options_(std::move(options)) {}

OSStatus LiveServiceManagement::authorizationCreate(const AuthorizationRights* rights,
                                                    const AuthorizationEnvironment* /*environment*/,
                                                    AuthorizationFlags flags, AuthorizationRef* authorization) {
    if (!authorization) return errAuthorizationInvalidRef;
    Rights granted;
    // A null list, a zero count or null items all mean a request without rights: grant is skipped
    // and the reference is stored with both flags false, which jobBless refuses.
    const bool wantsRights = rights && rights->count > 0 && rights->items;
    if (wantsRights) {
        for (std::uint32_t i = 0; i < rights->count; ++i) {
            const char* name = rights->items[i].name;
            // Names other than the bless right are passed over, but a request holding only such
            // names still has to get through grant.
            if (name && std::strcmp(name, kSMRightBlessPrivilegedHelper) == 0) granted.bless = true;
        }
        // Settled before mutex_ is taken, because grant may wait minutes for a person and other
        // threads must still be able to create, free and look up references. On failure nothing is
        // stored and *authorization is left untouched.
        if (const auto status = grant(flags, &granted.grantedByPolkit); status != errAuthorizationSuccess)
            return status;
    }
    std::lock_guard lock(mutex_);
    const auto reference = nextReference_;
    // Numbers only go up, so a freed reference does not come to match a later one: the first is
    // 0x1000, the next 0x1010. None of the first ones is zero, which a caller would see as a null
    // reference.
    nextReference_ += 0x10;
    references_.emplace(reference, granted);
    *authorization = reinterpret_cast<AuthorizationRef>(reference);
    return errAuthorizationSuccess;
}

OSStatus LiveServiceManagement::authorizationFree(AuthorizationRef authorization, AuthorizationFlags /*flags*/) {
    std::lock_guard lock(mutex_);
    // erase returns the number of entries removed, so freeing the same reference twice gives
    // errAuthorizationInvalidRef the second time.
    return references_.erase(key(authorization)) == 1 ? errAuthorizationSuccess : errAuthorizationInvalidRef;
}

bool LiveServiceManagement::jobBless(SMDomain /*domain*/, const std::string& label, AuthorizationRef authorization,
                                     std::optional<foundation::Error>* error) {
    const auto fail = [error](const HelperBlessing::Failure& failure) {
        if (error) *error = foundation::Error(kSMErrorDomainFramework, failure.code, failure.description);
        return false;
    };
    // Checked before anything else, since the label goes on to name files and becomes an argument
    // of a program run as root.
    if (!HelperBlessing::isLabel(label))
        return fail({kSMErrorToolNotValid, "\"" + label + "\" is not a helper's label."});
    // Copied out so that mutex_ can be released before the slow installation. Freeing the
    // reference after this point does not stop a blessing that has begun.
    Rights rights;
    {
        std::lock_guard lock(mutex_);
        auto it = references_.find(key(authorization));
        if (it == references_.end() || !it->second.bless)
            return fail({kSMErrorAuthorizationFailure, "The authorization was denied."});
        rights = it->second;
    }

    // Taken once mutex_ is released, so the two locks are not nested here and no lock order has to
    // be kept.
    std::lock_guard installing(blessMutex_);
    const auto bundle = foundation::Bundle::mainBundle()->bundlePath();
    // With polkit's grant this process is not assumed to have root's powers, so the work goes to
    // the installing program. Otherwise it is done here, with this process's real user id passed
    // along.
    const auto failure =
        rights.grantedByPolkit
            ? blessAsAdministrator(bundle, label)
            : HelperBlessing::bless(bundle, label, static_cast<std::uint32_t>(::getuid()), options_.blessing);
    if (failure) return fail(*failure);
    if (error) error->reset();
    return true;
}

void LiveServiceManagement::serveInstalledHelper(const std::string& label) {
    if (!HelperBlessing::isLabel(label)) return;
    // Held across both the checks and the start. A second caller waits here, then finds the
    // launcher the first one started through runningPid and returns without starting another.
    std::lock_guard starting(blessMutex_);
    if (!std::filesystem::is_regular_file(HelperInstaller::installedPath(label))) return;
    if (SystemdService(options_.blessing.systemd).runs() || LauncherControl::runningPid()) return;
    if (auto failure = LauncherControl::start(launcherPath(), label, options_.blessing.launcherTimeout))
        foundation::systemLog("The helper " + label + " is installed but cannot be served: " + *failure);
}

// The bundle's installing program does what HelperBlessing does, as root; it tells
// its failure by its status (the framework's error code) and on its standard error.
std::optional<HelperBlessing::Failure> LiveServiceManagement::blessAsAdministrator(const std::string& bundlePath,
                                                                                   const std::string& label) const {
    const auto installer = bundlePath + "/Contents/MacOS/" + HelperBlessing::kInstallingProgram;
    const auto outcome = PolkitAuthority(options_.polkit).runAsAdministrator({installer, label});
    const auto told = outcome.errorText.empty() ? std::string() : ": " + outcome.errorText;
    // Looked at first, because the other fields of the outcome say nothing when pkexec was not
    // started.
    if (outcome.notStarted)
        return HelperBlessing::Failure{kSMErrorInternalFailure,
                                       options_.polkit.pkexecPath + " cannot be run: " + *outcome.notStarted};
    if (!outcome.closedInTime || !outcome.waitStatus || !WIFEXITED(*outcome.waitStatus))
        return HelperBlessing::Failure{kSMErrorInternalFailure, installer + " did not finish" + told};
    // Only the three listed framework codes are passed on as they are. Any other status becomes an
    // internal failure: pkexec's 127, for one, gives "<installer> failed with status 127" plus
    // what was written to standard error.
    switch (const int status = WEXITSTATUS(*outcome.waitStatus)) {
        case 0:
            return std::nullopt;
        case PolkitAuthority::kPkexecRefused:
            return HelperBlessing::Failure{kSMErrorAuthorizationFailure, "The authorization was denied."};
        case kSMErrorInternalFailure:
        case kSMErrorToolNotValid:
        case kSMErrorServiceUnavailable:
            return HelperBlessing::Failure{status, outcome.errorText};
        default:
            return HelperBlessing::Failure{kSMErrorInternalFailure,
                                           installer + " failed with status " + std::to_string(status) + told};
    }
}

std::string LiveServiceManagement::launcherPath() const {
    if (options_.blessing.launcherPath) return *options_.blessing.launcherPath;
    return foundation::Bundle::mainBundle()->bundlePath() + "/Contents/MacOS/" + LauncherControl::kExecutableName;
}

std::size_t LiveServiceManagement::liveReferences() const {
    std::lock_guard lock(mutex_);
    return references_.size();
}

// Writes *byPolkit only when polkit itself authorizes, so the caller must set it to false
// beforehand. After a grant by the unattended setting or at the terminal it stays false, and
// jobBless then installs from this process.
OSStatus LiveServiceManagement::grant(AuthorizationFlags flags, bool* byPolkit) {
    switch (live::unattendedAuthorization()) {
        case live::UnattendedAuthorization::Allow:
            return errAuthorizationSuccess;
        case live::UnattendedAuthorization::Deny:
            return errAuthorizationCanceled;
        case live::UnattendedAuthorization::NotSet:
            break;
    }
    // Computed ahead of both ways of asking: polkit is told of it, while the terminal prompt is
    // not reached at all without it.
    const bool interactionAllowed = (flags & kAuthorizationFlagInteractionAllowed) != 0;
    if (asksPolkit()) {
        switch (PolkitAuthority(options_.polkit).check(interactionAllowed)) {
            case PolkitAuthority::Answer::Authorized:
                *byPolkit = true;
                return errAuthorizationSuccess;
            case PolkitAuthority::Answer::NotAuthorized:
                return errAuthorizationDenied;
            case PolkitAuthority::Answer::NeedsInteraction:
                return errAuthorizationInteractionNotAllowed;
            case PolkitAuthority::Answer::Dismissed:
                return errAuthorizationCanceled;
            case PolkitAuthority::Answer::Unavailable:
                break;  // asked as without polkit
        }
    }
    if (!interactionAllowed) return errAuthorizationInteractionNotAllowed;
    // Locked only around the terminal question. Simultaneous requests queue here, and each is then
    // asked separately.
    std::lock_guard asking(promptMutex_);
    switch (AuthorizationPrompt(options_.terminalPath).ask(question())) {
        case AuthorizationPrompt::Answer::Allowed:
            return errAuthorizationSuccess;
        case AuthorizationPrompt::Answer::Refused:
            return errAuthorizationCanceled;
        case AuthorizationPrompt::Answer::NobodyToAsk:
            break;
    }
    return errAuthorizationInteractionNotAllowed;
}

bool LiveServiceManagement::asksPolkit() const {
    // An option that is set wins, even when it is false. Otherwise the conditions run left to
    // right, so the programs are looked for only when the process is not root and the system root
    // is "/".
    if (options_.asksPolkit) return *options_.asksPolkit;
    return ::geteuid() != 0 && live::systemRoot() == "/" && PolkitAuthority(options_.polkit).available();
}

// Names the application and the helpers it carries, the ones a bless may install.
std::string LiveServiceManagement::question() const {
    const auto bundle = foundation::Bundle::mainBundle();
    const std::filesystem::path path(bundle->bundlePath());
    // Without a CFBundleName the folder's name serves, less its extension: "/opt/Sample.app" gives
    // "Sample".
    const auto application = bundle->infoString("CFBundleName").value_or(path.stem().string());
    std::vector<std::string> helpers;
    // With an error code, a folder that is missing or cannot be opened yields an empty walk
    // instead of an exception, and the question keeps its general wording.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path / "Contents/Library/LaunchServices", ignored))
        helpers.push_back(entry.path().filename().string());
    // A directory is walked in no particular order; sorting keeps the question the same from one
    // time to the next.
    std::sort(helpers.begin(), helpers.end());
    std::string named = "a privileged helper";
    if (!helpers.empty()) {
        named = "the privileged helper " + helpers.front();
        // Starts at 1 because the first name is already in the text: helpers "a" and "b" give "the
        // privileged helper a, b".
        for (std::size_t i = 1; i < helpers.size(); ++i) named += ", " + helpers[i];
    }
    return "\"" + application + "\" wants to install " + named + ". Allow? [y/N] ";
}

}  // namespace platform::service_management
