#pragma once
// A blessed helper served by systemd, where systemd runs: its socket unit and
// service unit (from the bundle's Contents/Library/SystemdUnits) installed among
// the administrator's units, systemd told to reload them, the socket enabled (so
// it listens again after a restart) and started, and a running older helper
// stopped, so that the next connection starts the new one. systemctl is run by
// absolute path, without a shell, in a clean environment (see SystemCommand).
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>

namespace platform::service_management {

class SystemdService {
public:
    struct Settings {
        // The program that asks systemd.
        std::string systemctlPath;
        // Present while systemd runs. A path as the system knows it, placed under
        // the system root by systemPath(): under "/" systemd's own mark, in a
        // temporary root only when a test makes it.
        std::string runningMark;
        // Where blessing installs the units; placed under the system root likewise.
        std::string unitFolder;
        // How long one systemctl command may take.
        std::chrono::milliseconds timeout;
    };
    // /usr/bin/systemctl, /run/systemd/system, /etc/systemd/system, 30 s.
    static Settings defaultSettings();

    explicit SystemdService(Settings settings) : settings_(std::move(settings)) {}

    static std::string socketUnit(const std::string& label) { return label + ".socket"; }
    static std::string serviceUnit(const std::string& label) { return label + ".service"; }

    bool runs() const;
    // Copies both units of `label` from `bundleUnitFolder`, each replaced in one step.
    std::optional<std::string> installUnits(const std::string& bundleUnitFolder, const std::string& label) const;
    // daemon-reload; stop <label>.service; enable --now <label>.socket.
    std::optional<std::string> serve(const std::string& label) const;

private:
    std::optional<std::string> systemctl(std::initializer_list<std::string> arguments) const;

    const Settings settings_;
};

}  // namespace platform::service_management
