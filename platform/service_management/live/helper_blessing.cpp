/*
 * Runs the blessing as a chain in which the first failing step ends the call, leaving the earlier
 * steps in place. A bad label or absent tool gives kSMErrorToolNotValid, files that cannot be
 * written give kSMErrorInternalFailure, and trouble stopping or serving gives
 * kSMErrorServiceUnavailable. The order matters: the executable and the installer's record are in
 * place before anything is started that would use them.
 */
#include "platform/service_management/live/helper_blessing.h"

#include <filesystem>

#include "platform/service_management/live/helper_installer.h"
#include "platform/service_management/live/installer_record.h"
#include "platform/service_management/live/launcher_control.h"

namespace platform::service_management {

HelperBlessing::Settings HelperBlessing::defaultSettings() {
    return Settings{std::nullopt, std::chrono::seconds(10), SystemdService::defaultSettings()};
}

bool HelperBlessing::isLabel(const std::string& label) {
    // The label is joined into file paths, so "../x" is refused while "a.helper" passes. A NUL is
    // refused because it would cut the path short once passed on as a C string.
    return !label.empty() && label != "." && label != ".." && label.find('/') == std::string::npos &&
           label.find('\0') == std::string::npos;
}

std::optional<HelperBlessing::Failure> HelperBlessing::bless(const std::string& bundlePath, const std::string& label,
                                                             std::uint32_t installingUser, const Settings& settings) {
    if (!isLabel(label)) return Failure{kSMErrorToolNotValid, "\"" + label + "\" is not a helper's label."};
    const auto source = bundlePath + "/Contents/Library/LaunchServices/" + label;
    if (!std::filesystem::is_regular_file(source))
        return Failure{kSMErrorToolNotValid, "The helper tool " + source + " is missing from the application."};
    if (auto failure = HelperInstaller::install(source, HelperInstaller::installedPath(label)))
        return Failure{kSMErrorInternalFailure, *failure};
    if (auto failure = recordInstaller(installingUser)) return Failure{kSMErrorInternalFailure, *failure};

    // A launcher that served the helper before holds its socket.
    if (auto failure = LauncherControl::stop(settings.launcherTimeout))
        return Failure{kSMErrorServiceUnavailable, *failure};
    // Where systemd runs, this branch returns either way, so the launcher is never started beside
    // it.
    if (const SystemdService systemd(settings.systemd); systemd.runs()) {
        if (auto failure = systemd.installUnits(bundlePath + "/Contents/Library/SystemdUnits", label))
            return Failure{kSMErrorInternalFailure, *failure};
        // Comes after installUnits, since the units have to be in place before they can serve the
        // label.
        if (auto failure = systemd.serve(label)) return Failure{kSMErrorServiceUnavailable, *failure};
        return std::nullopt;
    }
    const auto launcher =
        settings.launcherPath.value_or(bundlePath + "/Contents/MacOS/" + LauncherControl::kExecutableName);
    if (auto failure = LauncherControl::start(launcher, label, settings.launcherTimeout))
        return Failure{kSMErrorServiceUnavailable, *failure};
    return std::nullopt;
}

}  // namespace platform::service_management
