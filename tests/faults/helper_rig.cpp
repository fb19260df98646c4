/*
 * Sets up a temporary root for one host and reads what its daemons leave there. Files carry
 * everything between the rig and the daemons: the settings file tells a helper what to stall on,
 * pid files say which processes to signal, and the journal shows which calls arrived. The stall
 * setting must be written before the helper starts.
 */
#include "tests/faults/helper_rig.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/end_process.h"

namespace faults {
using e2e_tunnel::TemporaryRoot;
using nlohmann::json;

HelperRig::HelperRig(const std::set<std::string>& stallOn) {
    // The installation keeps the keys it does not write.
    if (!stallOn.empty()) TemporaryRoot::writeFile(settingsPath(), json{{"stallOn", stallOn}}.dump());
}

HelperRig::~HelperRig() {
    // The pid is read from its file now, not remembered, so a helper started after a killed one is
    // the one ended.
    if (auto helper = helperPid()) {
        ::kill(*helper, SIGCONT);
        test_support::endProcess(*helper, SIGKILL);
    }
    if (auto launcher = launcherPid()) test_support::endProcess(*launcher, SIGTERM);
}

std::unique_ptr<e2e_tunnel::HostProcess> HelperRig::startHost(std::optional<unsigned> privilegedUid) const {
    e2e_tunnel::HostProcess::Options options;
    options.environment = {"VANDREL_AUTHORIZATION=allow",
                           "VANDREL_PRIVILEGED_UID=" + std::to_string(privilegedUid.value_or(::getuid()))};
    options.errorFile = path("/var/log/host-stderr.log");
    std::filesystem::create_directories(path("/var/log"));
    return std::make_unique<e2e_tunnel::HostProcess>(std::string(VANDREL_BUNDLE_DIR) + "/Contents/MacOS/vandrel-host",
                                                     root_.path(), options);
}

std::string HelperRig::socketPath() const { return path("/var/run/") + kLabel + ".socket"; }

std::string HelperRig::settingsPath() const { return path("/etc/vandrel/helper.json"); }

std::optional<pid_t> HelperRig::helperPid() const { return TemporaryRoot::pidIn(path("/var/run/") + kLabel + ".pid"); }

std::optional<pid_t> HelperRig::launcherPid() const {
    return TemporaryRoot::pidIn(path("/var/run/vandrel-launcher.pid"));
}

int HelperRig::journaled(const std::string& method) const {
    int count = 0;
    for (const auto& entry : TemporaryRoot::jsonLines(path("/var/log/vandrel/helper-journal.jsonl")))
        if (entry.is_object() && entry.value("method", "") == method) ++count;
    return count;
}

void HelperRig::stopStalling() const {
    // Parsing does not throw: a missing, broken or non-object file becomes an empty object. Other
    // keys survive, so {"stallOn": ["setRule"], "a": 1} is written back as {"a": 1}.
    auto settings = json::parse(TemporaryRoot::readFile(settingsPath()).value_or("{}"), nullptr, false);
    if (!settings.is_object()) settings = json::object();
    settings.erase("stallOn");
    TemporaryRoot::writeFile(settingsPath(), settings.dump());
}

}  // namespace faults
