#include "peers/launcher/pid_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/service_management/live/launcher_control.h"
#include "tests/support/temporary_folder.h"

namespace launcher {
namespace {

using platform::service_management::LauncherControl;
using testing::HasSubstr;

// Whoever finds the file locked takes its content for the launcher's pid (and
// signals it), so no stale pid may be read there even for a moment.
TEST(PidFileTest, HoldsTheNewLaunchersPidAloneFromTheMomentItIsLocked) {
    test_support::TemporaryFolder root;
    ::setenv("VANDREL_SYSTEM_ROOT", root.path().c_str(), 1);
    const auto path = LauncherControl::pidFilePath();
    root.write("var/run/vandrel-launcher.pid", "4711999\n");

    std::string failure;
    auto file = PidFile::lock(path, 812, failure);
    ASSERT_TRUE(file) << failure;
    EXPECT_EQ(test_support::TemporaryFolder::readFile(path), "812\n");
    EXPECT_EQ(LauncherControl::runningPid(), 812);

    // A second launcher is turned away and changes nothing.
    EXPECT_FALSE(PidFile::lock(path, 813, failure));
    EXPECT_THAT(failure, HasSubstr("already runs"));
    EXPECT_EQ(LauncherControl::runningPid(), 812);
    ::unsetenv("VANDREL_SYSTEM_ROOT");
}

}  // namespace
}  // namespace launcher
