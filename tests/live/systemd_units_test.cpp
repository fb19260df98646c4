// The helper's systemd units as the build lays them in the bundle: they must name
// the paths the host, the transport and blessing use under "/", or systemd would
// serve a socket nobody connects to or run a helper that is not there.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "helper_client/vdrxpc.h"
#include "platform/live/system_root.h"
#include "platform/service_management/live/systemd_service.h"

namespace {

using platform::live::systemPathUnder;
using platform::service_management::SystemdService;

// "Key=value" lines by section ("Socket.ListenStream"); a key given twice keeps the last.
std::map<std::string, std::string> settingsOf(const std::string& path) {
    std::map<std::string, std::string> settings;
    std::ifstream in(path);
    EXPECT_TRUE(in.is_open()) << path;
    std::string section;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            section = line.substr(1, line.find(']') - 1);
        } else if (const auto equals = line.find('='); equals != std::string::npos) {
            settings[section + "." + line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return settings;
}

TEST(SystemdUnits, TheSocketListensWhereTheHostConnectsAndStartsTheInstalledHelperWithItsChecks) {
    const std::string label = helper_client::kHelperMachServiceName;
    const std::string folder = VANDREL_SYSTEMD_UNITS_DIR;
    auto socket = settingsOf(folder + "/" + SystemdService::socketUnit(label));
    auto service = settingsOf(folder + "/" + SystemdService::serviceUnit(label));

    EXPECT_EQ(socket["Socket.ListenStream"], systemPathUnder("/", "/var/run/" + label + ".socket"));
    // As the launcher binds it: open to all, the helper checks each peer itself.
    EXPECT_EQ(socket["Socket.SocketMode"], "0666");
    EXPECT_EQ(socket["Socket.SocketUser"], "root");
    EXPECT_EQ(socket.count("Socket.Accept"), 0u);  // one helper serves every connection
    EXPECT_EQ(socket["Install.WantedBy"], "sockets.target");

    EXPECT_EQ(service["Service.ExecStart"], systemPathUnder("/", "/Library/PrivilegedHelperTools/" + label));
    EXPECT_EQ(service["Unit.Requires"], SystemdService::socketUnit(label));
    EXPECT_EQ(service.count("Service.User"), 0u);  // root
    for (const char* key : {"Service.NoNewPrivileges", "Service.PrivateTmp"}) EXPECT_EQ(service[key], "yes") << key;
    EXPECT_EQ(service["Service.ProtectSystem"], "strict");
    // What it writes, and nothing else, is writable: its state and its journal.
    EXPECT_EQ(systemPathUnder("/", "/var/lib/vandrel/updates").rfind("/var/lib/" + service["Service.StateDirectory"], 0), 0u);
    EXPECT_EQ(systemPathUnder("/", "/var/log/vandrel/helper-journal.jsonl")
                  .rfind("/var/log/" + service["Service.LogsDirectory"], 0),
              0u);
    EXPECT_FALSE(service["Service.ProtectHome"].empty());
    EXPECT_FALSE(service["Service.CapabilityBoundingSet"].empty());
    EXPECT_EQ(service["Service.CapabilityBoundingSet"].find("CAP_SYS_ADMIN"), std::string::npos);
    EXPECT_NE(service["Service.RestrictAddressFamilies"].find("AF_UNIX"), std::string::npos);
}

}  // namespace
