// The helper socket-activated as systemd starts it, for real on a machine whose
// PID 1 need not be systemd: systemd-socket-activate listens on the socket unit's
// path (inside a temporary system root) and starts the installed helper with that
// socket on the first connection; a real host's calls are answered by it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/live/system_root.h"
#include "tests/e2e_tunnel/eventually.h"
#include "tests/e2e_tunnel/host_process.h"
#include "tests/e2e_tunnel/temporary_root.h"

namespace {

namespace fs = std::filesystem;
using e2e_tunnel::eventually;
using e2e_tunnel::HostProcess;
using e2e_tunnel::TemporaryRoot;
using nlohmann::json;
using testing::HasSubstr;

constexpr const char* kHelperLabel = "com.olvenna.app.helper";
constexpr const char* kSocketActivate = "/usr/bin/systemd-socket-activate";

// systemd-socket-activate serving the helper; killed (with the helper it became) at the end.
class SocketActivation {
public:
    SocketActivation(const std::string& socketPath, const std::string& root, const std::string& helper,
                     const std::string& logPath) {
        std::vector<std::string> arguments{kSocketActivate, "--listen=" + socketPath,
                                           "--setenv=VANDREL_SYSTEM_ROOT=" + root, helper};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
        char* noEnvironment[] = {nullptr};
        spawned_ = ::posix_spawn(&pid_, kSocketActivate, &actions, nullptr, argv.data(), noEnvironment);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ~SocketActivation() {
        if (spawned_ != 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool started() const { return spawned_ == 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int spawned_ = -1;
};

ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class SocketActivatedHelper : public testing::Test {
protected:
    void SetUp() override {
        // A host that had to install the helper would be refused: it must find it served.
        ::setenv("VANDREL_AUTHORIZATION", "deny", 1);
        ::setenv("VANDREL_PRIVILEGED_UID", std::to_string(::getuid()).c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VANDREL_AUTHORIZATION");
        ::unsetenv("VANDREL_PRIVILEGED_UID");
    }
};

TEST_F(SocketActivatedHelper, AnswersTheHostOnTheSocketSystemdListensOn) {
    TemporaryRoot root;

    // Installed as blessing does, beside nothing that would serve it.
    const auto helper = platform::live::systemPathUnder(root.path(), "/Library/PrivilegedHelperTools/") + kHelperLabel;
    fs::create_directories(fs::path(helper).parent_path());
    fs::copy_file(std::string(VANDREL_BUNDLE_DIR) + "/Contents/Library/LaunchServices/" + kHelperLabel, helper);
    fs::permissions(helper, fs::perms(0544));
    const auto socketPath =
        platform::live::systemPathUnder(root.path(), "/var/run/" + std::string(kHelperLabel) + ".socket");
    fs::create_directories(fs::path(socketPath).parent_path());
    const auto activationLog = root.path("/socket-activate.log");

    SocketActivation activation(socketPath, root.path(), helper, activationLog);
    ASSERT_TRUE(activation.started());
    ASSERT_TRUE(eventually([&] { return inodeOf(socketPath) != 0; }));
    const auto listening = inodeOf(socketPath);

    {
        HostProcess host(std::string(VANDREL_BUNDLE_DIR) + "/Contents/MacOS/vandrel-host", root.path());
        const int access = host.send("access");
        ASSERT_EQ(host.awaitAnswer(access), (json{{"id", access}, {"result", nullptr}}))
            << TemporaryRoot::readFile(activationLog).value_or("");
        const int hive = host.send("set_hive", {{"ip", "198.51.100.7"}, {"port", "443"}, {"hive", "eu-1"}});
        EXPECT_EQ(host.awaitAnswer(hive), (json{{"id", hive}, {"result", nullptr}}));

        std::vector<std::string> methods;
        for (const auto& entry : TemporaryRoot::jsonLines(root.path("/var/log/vandrel/helper-journal.jsonl")))
            methods.push_back(entry.value("method", ""));
        EXPECT_THAT(methods, testing::IsSupersetOf({"access", "setHive"}));
    }

    // The helper took systemd's socket (the process socket activation became), bound none of its own,
    // and nothing else was started to serve it.
    const auto log = TemporaryRoot::readFile(activationLog).value_or("");
    EXPECT_THAT(log, HasSubstr("helper: serving the socket systemd passed (" + socketPath + ")")) << log;
    EXPECT_EQ(inodeOf(socketPath), listening);
    EXPECT_EQ(fs::canonical("/proc/" + std::to_string(activation.pid()) + "/exe"), fs::canonical(helper));
    EXPECT_FALSE(fs::exists(root.path("/var/run/vandrel-launcher.pid")));
}

}  // namespace
