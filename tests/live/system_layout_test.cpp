// Where the product's system files are: the Linux file-system hierarchy under "/",
// the original layout inside any other system root; and the places that use them
// all asking the one mapping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/live/system_root.h"
#include "platform/service_management/live/helper_installer.h"
#include "platform/service_management/live/installer_record.h"
#include "platform/service_management/live/launcher_control.h"
#include "platform/xpc/live/service_socket.h"

namespace {

using platform::live::systemPathUnder;
namespace sm = platform::service_management;

TEST(SystemLayout, UnderTheRealRootTheHierarchyElseTheOriginalPathsInsideTheRoot) {
    // Each row gives a path in its original form and the two places it must map to. The third
    // column is "/tmp/r" plus the first in each row, while under "/" some folders move:
    // "/var/run/vandrel-launcher.pid" becomes "/run/vandrel/vandrel-launcher.pid", yet
    // "/etc/vandrel/helper.json" stays as it is. A new mapping rule needs a row here, and one for
    // a name that merely resembles it.
    struct Case {
        const char* original;
        const char* atRoot;
        const char* underTemporaryRoot;
    };
    const Case cases[] = {
        {"/Library/PrivilegedHelperTools/com.olvenna.app.helper", "/usr/local/libexec/vandrel/com.olvenna.app.helper",
         "/tmp/r/Library/PrivilegedHelperTools/com.olvenna.app.helper"},
        {"/var/run/com.olvenna.app.helper.socket", "/run/vandrel/com.olvenna.app.helper.socket",
         "/tmp/r/var/run/com.olvenna.app.helper.socket"},
        {"/var/run/vandrel-launcher.pid", "/run/vandrel/vandrel-launcher.pid", "/tmp/r/var/run/vandrel-launcher.pid"},
        {"/etc/vandrel/helper.json", "/etc/vandrel/helper.json", "/tmp/r/etc/vandrel/helper.json"},
        {"/var/lib/vandrel/updates", "/var/lib/vandrel/updates", "/tmp/r/var/lib/vandrel/updates"},
        {"/var/log/vandrel/helper-journal.jsonl", "/var/log/vandrel/helper-journal.jsonl",
         "/tmp/r/var/log/vandrel/helper-journal.jsonl"},
        {"/Library/Preferences/com.vandrel.vpn-configurations.json", "/var/lib/vandrel/com.vandrel.vpn-configurations.json",
         "/tmp/r/Library/Preferences/com.vandrel.vpn-configurations.json"},
        // Only whole folder names move: a look-alike prefix stays where it is.
        {"/var/running/x", "/var/running/x", "/tmp/r/var/running/x"},
        {"/Library/PrivilegedHelperToolsX", "/Library/PrivilegedHelperToolsX", "/tmp/r/Library/PrivilegedHelperToolsX"},
        {"/run/systemd/system", "/run/systemd/system", "/tmp/r/run/systemd/system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.original);
        EXPECT_EQ(systemPathUnder("/", c.original), c.atRoot);
        EXPECT_EQ(systemPathUnder("/tmp/r", c.original), c.underTemporaryRoot);
    }
}

// Sets VANDREL_SYSTEM_ROOT for one test and puts back what was there.
class SystemRootSetting {
public:
    explicit SystemRootSetting(const char* root) {
        // The old value is copied into a string before the variable is overwritten, because the
        // pointer from getenv may no longer be valid after setenv.
        if (const char* old = std::getenv(platform::live::kSystemRootVariable)) saved_ = old;
        ::setenv(platform::live::kSystemRootVariable, root, 1);
    }
    // A variable that was not set before is removed again rather than set to an empty string, so
    // later tests in this process find the environment as it was.
    ~SystemRootSetting() {
        if (saved_) {
            ::setenv(platform::live::kSystemRootVariable, saved_->c_str(), 1);
        } else {
            ::unsetenv(platform::live::kSystemRootVariable);
        }
    }

private:
    // Empty when the variable was not set at all, which is a different state from being set to "".
    std::optional<std::string> saved_;
};

TEST(SystemLayout, TheHostTheLauncherAndTheTransportFindTheirFilesThroughTheMapping) {
    // The expected paths get the root as an argument, the calls under test find it through the
    // environment. Running both roots in one process also shows that no path is remembered from
    // the first: a cached "/" result would fail under "/tmp/r".
    for (const char* root : {"/", "/tmp/r"}) {
        SCOPED_TRACE(root);
        // Lives for one pass of the loop, so the earlier value is back before the next root is
        // set.
        SystemRootSetting setting(root);
        const std::string label = "com.olvenna.app.helper";
        EXPECT_EQ(sm::HelperInstaller::installedPath(label),
                  systemPathUnder(root, "/Library/PrivilegedHelperTools/" + label));
        EXPECT_EQ(platform::xpc::ServiceSocket::pathFor(label),
                  systemPathUnder(root, "/var/run/" + label + ".socket"));
        EXPECT_EQ(sm::LauncherControl::pidFilePath(), systemPathUnder(root, "/var/run/vandrel-launcher.pid"));
        EXPECT_EQ(sm::LauncherControl::helperPidFilePath(label), systemPathUnder(root, "/var/run/" + label + ".pid"));
        EXPECT_EQ(sm::LauncherControl::logFilePath(), systemPathUnder(root, "/var/log/vandrel/launcher.log"));
        EXPECT_EQ(sm::helperSettingsPath(), systemPathUnder(root, "/etc/vandrel/helper.json"));
    }
    // A variable that is set but empty counts as the real root: the socket is expected under
    // "/run/vandrel", as it would be for "/".
    SystemRootSetting unset("");
    EXPECT_EQ(platform::xpc::ServiceSocket::pathFor("x"), "/run/vandrel/x.socket");
}

}  // namespace
