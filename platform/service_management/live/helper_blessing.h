#pragma once
// What blessing does once it is authorized, in whichever process has the rights:
// the host itself when it may write the system's folders, else the bundle's
// installing program (vandrel-bless) run as root through polkit.
//
// The helper executable `Contents/Library/LaunchServices/<label>` of `bundlePath`
// is installed at HelperInstaller::installedPath(label), the installing user is
// recorded in the helper's settings, a launcher that served an older helper is
// stopped, and the helper is served again: by systemd where it runs (its units
// from `Contents/Library/SystemdUnits`, see SystemdService), else by the launcher.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/service_management/live/systemd_service.h"
#include "platform/service_management/service_management.h"

namespace platform::service_management {

class HelperBlessing {
public:
    // The bundle's installing program, in Contents/MacOS (peers/bless).
    static constexpr const char* kInstallingProgram = "vandrel-bless";

    struct Settings {
        // The launcher's executable; `bundlePath`'s Contents/MacOS/vandrel-launcher
        // when not given.
        std::optional<std::string> launcherPath;
        // How long starting or stopping the launcher may take.
        std::chrono::milliseconds launcherTimeout;
        SystemdService::Settings systemd;
    };
    // The bundle's launcher, 10 s, systemd's defaults.
    static Settings defaultSettings();

    struct Failure {
        std::int64_t code;
        std::string description;
    };

    // A plain file name: no folder, nothing that leaves the folder it is looked up in.
    static bool isLabel(const std::string& label);

    // Nothing when helper `label` is installed and served, else why not.
    static std::optional<Failure> bless(const std::string& bundlePath, const std::string& label,
                                        std::uint32_t installingUser, const Settings& settings);
};

}  // namespace platform::service_management
