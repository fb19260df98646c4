#include "platform/service_management/live/live_service_management.h"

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
#include "platform/service_management/live/installer_record.h"
#include "platform/service_management/live/launcher_control.h"

namespace platform::service_management {
namespace {

constexpr OSStatus errAuthorizationInvalidRef = -60002;

// The service management framework's error domain and the codes used here.
constexpr const char* kSMErrorDomainFramework = "CFErrorDomainSMFramework";
constexpr std::int64_t kSMErrorInternalFailure = 2;
constexpr std::int64_t kSMErrorAuthorizationFailure = 4;
constexpr std::int64_t kSMErrorToolNotValid = 5;
constexpr std::int64_t kSMErrorServiceUnavailable = 7;

std::uintptr_t key(AuthorizationRef reference) { return reinterpret_cast<std::uintptr_t>(reference); }

bool isLabel(const std::string& label) {
    return !label.empty() && label != "." && label != ".." && label.find('/') == std::string::npos &&
           label.find('\0') == std::string::npos;
}

}  // namespace

LiveServiceManagement::Options LiveServiceManagement::defaultOptions() {
    return Options{"/dev/tty", std::nullopt, std::chrono::seconds(10), SystemdService::defaultSettings()};
}

LiveServiceManagement::LiveServiceManagement() : LiveServiceManagement(defaultOptions()) {}

LiveServiceManagement::LiveServiceManagement(Options options) : options_(std::move(options)) {}

OSStatus LiveServiceManagement::authorizationCreate(const AuthorizationRights* rights,
                                                    const AuthorizationEnvironment* /*environment*/,
                                                    AuthorizationFlags flags, AuthorizationRef* authorization) {
    if (!authorization) return errAuthorizationInvalidRef;
    bool blessRight = false;
    const bool wantsRights = rights && rights->count > 0 && rights->items;
    if (wantsRights) {
        for (std::uint32_t i = 0; i < rights->count; ++i) {
            const char* name = rights->items[i].name;
            if (name && std::strcmp(name, kSMRightBlessPrivilegedHelper) == 0) blessRight = true;
        }
        if (const auto status = grant(flags); status != errAuthorizationSuccess) return status;
    }
    std::lock_guard lock(mutex_);
    const auto reference = nextReference_;
    nextReference_ += 0x10;
    references_.emplace(reference, blessRight);
    *authorization = reinterpret_cast<AuthorizationRef>(reference);
    return errAuthorizationSuccess;
}

OSStatus LiveServiceManagement::authorizationFree(AuthorizationRef authorization, AuthorizationFlags /*flags*/) {
    std::lock_guard lock(mutex_);
    return references_.erase(key(authorization)) == 1 ? errAuthorizationSuccess : errAuthorizationInvalidRef;
}

bool LiveServiceManagement::jobBless(SMDomain /*domain*/, const std::string& label, AuthorizationRef authorization,
                                     std::optional<foundation::Error>* error) {
    const auto fail = [error](std::int64_t code, std::string description) {
        if (error) *error = foundation::Error(kSMErrorDomainFramework, code, std::move(description));
        return false;
    };
    if (!isLabel(label)) return fail(kSMErrorToolNotValid, "\"" + label + "\" is not a helper's label.");
    {
        std::lock_guard lock(mutex_);
        auto it = references_.find(key(authorization));
        if (it == references_.end() || !it->second)
            return fail(kSMErrorAuthorizationFailure, "The authorization was denied.");
    }

    std::lock_guard installing(blessMutex_);
    const auto bundle = foundation::Bundle::mainBundle()->bundlePath();
    const auto source = bundle + "/Contents/Library/LaunchServices/" + label;
    if (!std::filesystem::is_regular_file(source))
        return fail(kSMErrorToolNotValid, "The helper tool " + source + " is missing from the application.");
    const auto destination = HelperInstaller::installedPath(label);
    if (auto failure = HelperInstaller::install(source, destination)) return fail(kSMErrorInternalFailure, *failure);
    if (auto failure = recordInstaller(static_cast<std::uint32_t>(::getuid())))
        return fail(kSMErrorInternalFailure, *failure);

    // A launcher that served the helper before holds its socket.
    if (auto failure = LauncherControl::stop(options_.launcherTimeout))
        return fail(kSMErrorServiceUnavailable, *failure);
    if (const SystemdService systemd(options_.systemd); systemd.runs()) {
        if (auto failure = systemd.installUnits(bundle + "/Contents/Library/SystemdUnits", label))
            return fail(kSMErrorInternalFailure, *failure);
        if (auto failure = systemd.serve(label)) return fail(kSMErrorServiceUnavailable, *failure);
    } else if (auto failure = LauncherControl::start(launcherPath(), label, options_.launcherTimeout))
        return fail(kSMErrorServiceUnavailable, *failure);
    if (error) error->reset();
    return true;
}

void LiveServiceManagement::serveInstalledHelper(const std::string& label) {
    if (!isLabel(label)) return;
    std::lock_guard starting(blessMutex_);
    if (!std::filesystem::is_regular_file(HelperInstaller::installedPath(label))) return;
    if (SystemdService(options_.systemd).runs() || LauncherControl::runningPid()) return;
    if (auto failure = LauncherControl::start(launcherPath(), label, options_.launcherTimeout))
        foundation::systemLog("The helper " + label + " is installed but cannot be served: " + *failure);
}

std::string LiveServiceManagement::launcherPath() const {
    if (options_.launcherPath) return *options_.launcherPath;
    return foundation::Bundle::mainBundle()->bundlePath() + "/Contents/MacOS/" + LauncherControl::kExecutableName;
}

std::size_t LiveServiceManagement::liveReferences() const {
    std::lock_guard lock(mutex_);
    return references_.size();
}

OSStatus LiveServiceManagement::grant(AuthorizationFlags flags) {
    switch (live::unattendedAuthorization()) {
        case live::UnattendedAuthorization::Allow:
            return errAuthorizationSuccess;
        case live::UnattendedAuthorization::Deny:
            return errAuthorizationCanceled;
        case live::UnattendedAuthorization::NotSet:
            break;
    }
    if (!(flags & kAuthorizationFlagInteractionAllowed)) return errAuthorizationInteractionNotAllowed;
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

// Names the application and the helpers it carries, the ones a bless may install.
std::string LiveServiceManagement::question() const {
    const auto bundle = foundation::Bundle::mainBundle();
    const std::filesystem::path path(bundle->bundlePath());
    const auto application = bundle->infoString("CFBundleName").value_or(path.stem().string());
    std::vector<std::string> helpers;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path / "Contents/Library/LaunchServices", ignored))
        helpers.push_back(entry.path().filename().string());
    std::sort(helpers.begin(), helpers.end());
    std::string named = "a privileged helper";
    if (!helpers.empty()) {
        named = "the privileged helper " + helpers.front();
        for (std::size_t i = 1; i < helpers.size(); ++i) named += ", " + helpers[i];
    }
    return "\"" + application + "\" wants to install " + named + ". Allow? [y/N] ";
}

}  // namespace platform::service_management
