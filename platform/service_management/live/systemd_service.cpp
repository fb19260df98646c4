/*
 * Has systemd serve a helper by installing its socket and service units and then driving
 * systemctl. installUnits has to come before serve, which names those units to systemd. Both stop
 * at the first step that fails and return its message.
 */
#include "platform/service_management/live/systemd_service.h"

#include <filesystem>
#include <vector>

#include "platform/live/system_root.h"
#include "platform/service_management/live/helper_installer.h"
#include "platform/service_management/live/system_command.h"

namespace platform::service_management {
namespace {

// Unit files are read by systemd (root) and listed by anyone.
constexpr unsigned kUnitMode = 0644;

}  // namespace

SystemdService::Settings SystemdService::defaultSettings() {
    // The 30 seconds apply to each systemctl call, so the three calls of serve may take about 90
    // seconds together.
    return Settings{"/usr/bin/systemctl", "/run/systemd/system", "/etc/systemd/system", std::chrono::seconds(30)};
}

bool SystemdService::runs() const {
    std::error_code ignored;
    // A missing folder, or one that cannot be examined, counts as systemd not running; the error
    // code keeps this from throwing.
    return std::filesystem::is_directory(live::systemPath(settings_.runningMark), ignored);
}

std::optional<std::string> SystemdService::installUnits(const std::string& bundleUnitFolder,
                                                        const std::string& label) const {
    const auto folder = live::systemPath(settings_.unitFolder);
    for (const auto& unit : {socketUnit(label), serviceUnit(label)}) {
        // A failure on the service unit leaves the socket unit already installed in place.
        if (auto failure = HelperInstaller::install(bundleUnitFolder + "/" + unit, folder + "/" + unit, kUnitMode))
            return failure;
    }
    return std::nullopt;
}

std::optional<std::string> SystemdService::serve(const std::string& label) const {
    // First, because systemd otherwise goes on using the unit files it loaded earlier.
    if (auto failure = systemctl({"daemon-reload"})) return failure;
    // The socket stays; the next connection starts the helper just installed.
    if (auto failure = systemctl({"stop", serviceUnit(label)})) return failure;
    // Enabling makes the socket return after a restart of the system, and --now also starts it
    // immediately.
    return systemctl({"enable", "--now", socketUnit(label)});
}

std::optional<std::string> SystemdService::systemctl(std::initializer_list<std::string> arguments) const {
    std::vector<std::string> command{settings_.systemctlPath};
    command.insert(command.end(), arguments);
    return SystemCommand::run(command, settings_.timeout);
}

}  // namespace platform::service_management
