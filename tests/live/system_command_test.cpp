// Programs run for the service management, as small shell scripts: what each
// outcome says, and that a program never holds the caller past the time.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <csignal>
#include <string>

#include "platform/service_management/live/system_command.h"
#include "tests/support/temporary_folder.h"

namespace {

using platform::service_management::SystemCommand;
using namespace std::chrono_literals;

TEST(SystemCommand, EachOutcomeIsToldAndNoProgramOutlastsTheTime) {
    struct Case {
        const char* name;
        const char* script;
        bool inTime;
        int exitStatus;  // -1: killed
        const char* errorText;
    };
    const Case cases[] = {
        {"ends at once", "exit 0", true, 0, ""},
        {"fails and says why", "echo 'no such unit' >&2; exit 5", true, 5, "no such unit"},
        {"keeps its standard error open", "sleep 30", false, -1, ""},
        // A daemon that closes its standard error but then never lets its caller go.
        {"closes its standard error and stays", "echo starting >&2; exec 2>&-; sleep 30", false, -1, "starting"},
    };
    test_support::TemporaryFolder folder("vandrel-system-command");
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto program = folder.write("program-" + std::to_string(++made), std::string("#!/bin/sh\n") + c.script + "\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        const auto start = std::chrono::steady_clock::now();
        // Those that end get time to spare on a busy machine; the others are cut short.
        const auto outcome = SystemCommand::execute({program}, c.inTime ? 10s : 300ms);
        if (!c.inTime) {
            EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not its 30 s
        }
        EXPECT_FALSE(outcome.notStarted);
        EXPECT_EQ(outcome.closedInTime, c.inTime);
        ASSERT_TRUE(outcome.waitStatus);
        if (c.exitStatus < 0) {
            ASSERT_TRUE(WIFSIGNALED(*outcome.waitStatus));
            EXPECT_EQ(WTERMSIG(*outcome.waitStatus), SIGKILL);
        } else {
            ASSERT_TRUE(WIFEXITED(*outcome.waitStatus));
            EXPECT_EQ(WEXITSTATUS(*outcome.waitStatus), c.exitStatus);
        }
        EXPECT_EQ(outcome.errorText, c.errorText);
    }
    EXPECT_EQ(SystemCommand::execute({"relative/program"}, 300ms).notStarted, "it is not named by its absolute path");
}

}  // namespace
