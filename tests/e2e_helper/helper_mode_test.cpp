// Helper mode end to end: the real host bundle, launcher, reference helper and core
// library, each test in a temporary system root of its own. Every wait has a
// deadline; the daemons a test started are ended in TearDown from their pid files.
#include <plist/plist.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e_tunnel/eventually.h"
#include "tests/e2e_tunnel/host_process.h"
#include "peers/helper/call_journal.h"
#include "platform/xpc/live/service_limits.h"
#include "tests/e2e_tunnel/temporary_root.h"
#include "tests/support/end_process.h"
#include "tests/support/raw_peer.h"

namespace {

namespace fs = std::filesystem;
using e2e_tunnel::eventually;
using e2e_tunnel::HostProcess;
using e2e_tunnel::TemporaryRoot;
using test_support::endProcess;
using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using testing::UnorderedElementsAre;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kHelperLabel = "com.olvenna.app.helper";
constexpr const char* kUpdateChannel = "com.vandrel.app/inAppUpdate";
constexpr const char* kMaskedToken = "********";
constexpr const char* kSecretToken = "e2e-secret-token";
// What the host has and the programs it starts, as root, must not inherit.
constexpr std::pair<const char*, const char*> kInherited[] = {{"LD_LIBRARY_PATH", "/nonexistent-vandrel-e2e"},
                                                              {"VANDREL_E2E_INHERITED", "1"}};

const json kInitArgs = {{"app", "vandrel-e2e"}, {"device_name", "e2e"}, {"device_brand", "Linux"},
                        {"device_model", "pc"}, {"device_os_version", "12"}};
const json kHiveArgs = {{"ip", "198.51.100.7"}, {"port", "443"}, {"hive", "eu-1"}};
const json kTokenArgs = {{"app", "vandrel"}, {"uid", "u-1"}, {"token", kSecretToken}, {"device", "d-1"},
                         {"version", "1.0.0"}};
const json kForceArgs = {{"state", "1"}};
const json kRuleArgs = {{"rules", ".*\\.example$"}};
const json kOnArgs = {{"tlsMode", "1"}, {"dnsMode", "doh"}, {"useProxy", ""}};

json answerNull(int id) { return {{"id", id}, {"result", nullptr}}; }

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<std::string> methodsOf(const std::vector<json>& entries) {
    std::vector<std::string> methods;
    for (const auto& entry : entries) methods.push_back(entry.value("method", ""));
    return methods;
}

// True when `wanted` occurs in `methods` in this order, other entries in between.
bool inOrder(const std::vector<std::string>& methods, const std::vector<std::string>& wanted) {
    std::size_t next = 0;
    for (const auto& method : methods)
        if (next < wanted.size() && method == wanted[next]) ++next;
    return next == wanted.size();
}

class HelperModeEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        ::setenv("VANDREL_AUTHORIZATION", "allow", 1);
        ::setenv("VANDREL_PRIVILEGED_UID", std::to_string(::getuid()).c_str(), 1);
        for (const auto& [name, value] : kInherited) ::setenv(name, value, 1);
    }

    // The hosts have ended with the test's body; the daemons they started end here.
    void TearDown() override {
        for (const auto& [name, value] : kInherited) ::unsetenv(name);
        if (auto helper = pidFrom(helperPidPath())) endProcess(*helper, SIGKILL);
        if (auto launcher = pidFrom(launcherPidPath())) endProcess(*launcher, SIGTERM);
        // Under the sanitizer presets the daemons report there (the helper writes to the launcher's log).
        const auto log = TemporaryRoot::readFile(path("/var/log/vandrel/launcher.log")).value_or("");
        EXPECT_THAT(log, testing::Not(HasSubstr("Sanitizer"))) << log;
        EXPECT_THAT(log, testing::Not(HasSubstr("runtime error:"))) << log;
    }

    std::unique_ptr<HostProcess> startHost(const std::string& bundle = VANDREL_BUNDLE_DIR) {
        return std::make_unique<HostProcess>(bundle + "/Contents/MacOS/vandrel-host", root_.path());
    }

    std::string path(const std::string& inRoot) const { return root_.path() + inRoot; }
    std::string helperPath() const { return path("/Library/PrivilegedHelperTools/") + kHelperLabel; }
    std::string helperPidPath() const { return path("/var/run/") + kHelperLabel + ".pid"; }
    std::string launcherPidPath() const { return path("/var/run/vandrel-launcher.pid"); }
    std::string journalPath() const { return path("/var/log/vandrel/helper-journal.jsonl"); }
    std::string settingsPath() const { return path("/etc/vandrel/helper.json"); }
    // The test installer writes how it was started here (tests/peers/test_installer).
    std::string markerPath() const { return path("/tmp/installer-marker"); }

    // The environment a running process was started with.
    static std::vector<std::string> environmentOf(pid_t pid) {
        std::vector<std::string> entries;
        std::istringstream text(TemporaryRoot::readFile("/proc/" + std::to_string(pid) + "/environ").value_or(""));
        for (std::string entry; std::getline(text, entry, '\0');) entries.push_back(entry);
        return entries;
    }

    static std::string libraryOf(const std::string& bundle) {
        return fs::canonical(bundle).string() + "/Contents/Frameworks/core.dylib";
    }

    static std::optional<pid_t> pidFrom(const std::string& file) { return TemporaryRoot::pidIn(file); }

    // The helper's journal from entry `from` on.
    std::vector<json> journal(std::size_t from = 0) const {
        auto entries = TemporaryRoot::jsonLines(journalPath());
        entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(std::min(from, entries.size())));
        return entries;
    }

    // Every setting the interface stores, each answered null.
    static void sendEverySetting(HostProcess& host) {
        for (const auto& [method, args] : std::vector<std::pair<std::string, json>>{{"init", kInitArgs},
                                                                                  {"set_hive", kHiveArgs},
                                                                                  {"set_token", kTokenArgs},
                                                                                  {"set_force_routing", kForceArgs},
                                                                                  {"set_rule", kRuleArgs},
                                                                                  {"on", kOnArgs}}) {
            const int id = host.send(method, args);
            EXPECT_EQ(host.awaitAnswer(id), answerNull(id)) << method;
        }
    }

    std::optional<json> callUpdate(HostProcess& host, const std::string& installer) {
        const int id = 1000 + ++updateRequests_;
        host.sendLine(json{{"id", id},
                           {"channel", kUpdateChannel},
                           {"method", "inAppUpdate"},
                           {"args", {{"installerPath", installer}}}}
                          .dump());
        return host.awaitAnswer(id, 20s);
    }

    // A copy of the bundle in the system root.
    std::string copyOfBundle() const {
        const auto copy = path("/Applications/Vandrel.app");
        fs::create_directories(fs::path(copy).parent_path());
        fs::copy(VANDREL_BUNDLE_DIR, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        return copy;
    }

    // A copy of the bundle in the system root whose Info.plist expects helper build `build`.
    std::string bundleExpectingHelperBuild(const std::string& build) const {
        const auto copy = copyOfBundle();
        const auto infoPath = copy + "/Contents/Info.plist";
        const auto xml = TemporaryRoot::readFile(infoPath).value_or("");
        plist_t info = nullptr;
        plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &info);
        if (!info) throw std::runtime_error(infoPath + " is not an XML property list");
        plist_dict_set_item(info, "HelperCFBundleVersion", plist_new_string(build.c_str()));
        char* edited = nullptr;
        uint32_t length = 0;
        plist_to_xml(info, &edited, &length);
        TemporaryRoot::writeFile(infoPath, std::string(edited, length));
        plist_to_xml_free(edited);
        plist_free(info);
        return copy;
    }

    TemporaryRoot root_;
    int updateRequests_ = 0;
};

TEST_F(HelperModeEndToEnd, InstallsAfterAuthorizationAndForwardsEveryCall) {
    auto host = startHost();
    const int access = host->send("access");
    ASSERT_EQ(host->awaitAnswer(access), answerNull(access));

    struct stat installed {};
    ASSERT_EQ(::stat(helperPath().c_str(), &installed), 0);
    EXPECT_EQ(installed.st_mode & 07777, 0544u);

    sendEverySetting(*host);
    const int off = host->send("off");
    EXPECT_EQ(host->awaitAnswer(off), answerNull(off));
    const int version = host->send("get_tunnel_version");
    EXPECT_EQ(host->awaitAnswer(version), (json{{"id", version}, {"result", "1.0.0"}}));
    const int status = host->send("get_status");
    EXPECT_EQ(host->awaitAnswer(status), (json{{"id", status}, {"notImplemented", true}}));

    const auto lib = libraryOf(VANDREL_BUNDLE_DIR);
    std::vector<json> received;
    for (auto& entry : journal())
        if (entry.value("method", "") != "getVersionWithCompletion") received.push_back(std::move(entry));
    EXPECT_THAT(received,
                ElementsAre(json{{"method", "access"}, {"args", {lib}}},
                            json{{"method", "tunnelInit"}, {"args", {lib, "vandrel-e2e", "e2e", "Linux", "pc", "12"}}},
                            json{{"method", "setHive"},
                                 {"args", {lib, "198.51.100.7", "443", "eu-1", "tls", "6400", "0", "off"}}},
                            json{{"method", "setToken"}, {"args", {lib, "vandrel", "u-1", kMaskedToken, "d-1", "1.0.0"}}},
                            json{{"method", "setForce"}, {"args", {lib, "1"}}},
                            json{{"method", "setRule"}, {"args", {lib, ".*\\.example$"}}},
                            json{{"method", "iosOn"}, {"args", {lib, "1", "doh", false}}},
                            json{{"method", "iosOff"}, {"args", {lib}}}));
    // The token is a secret: neither the helper's journal nor the host's output holds it.
    EXPECT_THAT(TemporaryRoot::readFile(journalPath()).value_or(""), testing::Not(HasSubstr(kSecretToken)));
    for (const auto& line : host->output()) EXPECT_THAT(line, testing::Not(HasSubstr(kSecretToken)));
}

TEST_F(HelperModeEndToEnd, HelperKilledIsStartedAgainAndGivenAccessAndEverySetting) {
    auto host = startHost();
    const int access = host->send("access");
    ASSERT_EQ(host->awaitAnswer(access), answerNull(access));
    sendEverySetting(*host);
    const auto killed = pidFrom(helperPidPath());
    ASSERT_TRUE(killed);
    const auto before = journal();
    ASSERT_EQ(::kill(*killed, SIGKILL), 0);

    const std::vector<std::string> replay = {"access", "tunnelInit", "setToken", "setHive",
                                             "setForce", "setRule", "iosOn"};
    EXPECT_TRUE(eventually([&] { return inOrder(methodsOf(journal(before.size())), replay); }))
        << "journal after the kill: " << json(methodsOf(journal(before.size()))).dump();
    const auto restarted = pidFrom(helperPidPath());
    ASSERT_TRUE(restarted);
    EXPECT_NE(*restarted, *killed);
    // Each setting comes back as it was given first.
    for (const auto& entry : journal(before.size())) {
        for (const auto& first : before) {
            if (first.value("method", "") == entry.value("method", "")) {
                EXPECT_EQ(entry.value("args", json()), first.value("args", json())) << entry.dump();
            }
        }
    }
}

// As after a crash of the service manager or a restart: nothing of the system
// root runs but the host. The installed helper is served again as soon as the host
// finds its connection gone: it gets the settings back, then answers the next call.
TEST_F(HelperModeEndToEnd, AnInstalledHelperWhoseLauncherIsGoneIsServedAgain) {
    auto host = startHost();
    const int access = host->send("access");
    ASSERT_EQ(host->awaitAnswer(access), answerNull(access));
    sendEverySetting(*host);
    const auto launcher = pidFrom(launcherPidPath());
    const auto helper = pidFrom(helperPidPath());
    ASSERT_TRUE(launcher && helper);
    const auto before = journal().size();
    endProcess(*launcher, SIGKILL);
    endProcess(*helper, SIGKILL);

    // The lost connection has the host replay its settings at once, to a helper it
    // has served again.
    const std::vector<std::string> replay = {"access", "tunnelInit", "setToken", "setHive",
                                             "setForce", "setRule", "iosOn"};
    const auto launcherLog = [&] { return TemporaryRoot::readFile(path("/var/log/vandrel/launcher.log")).value_or(""); };
    ASSERT_TRUE(eventually([&] { return inOrder(methodsOf(journal(before)), replay); }))
        << "journal after the restart: " << json(methodsOf(journal(before))).dump() << "\nlauncher's log:\n"
        << launcherLog();
    // The next call is the new helper's to answer. (Sent before the host saw the
    // connection go, it would have gone down with it and been answered by its
    // time-out, its rule reaching the helper through the replay.)
    const auto sent = Clock::now();
    const int rule = host->send("set_rule", kRuleArgs);
    EXPECT_EQ(host->awaitAnswer(rule), answerNull(rule));
    EXPECT_LT(secondsSince(sent), 4.0) << "answered by the time-out, not by the helper";
    EXPECT_TRUE(eventually([&] {
        const auto methods = methodsOf(journal(before));
        return std::count(methods.begin(), methods.end(), "setRule") == 2;
    })) << "journal after the call: " << json(methodsOf(journal(before))).dump();
    const auto restarted = pidFrom(launcherPidPath());
    ASSERT_TRUE(restarted);
    EXPECT_NE(*restarted, *launcher);
    EXPECT_THAT(host->output(), testing::Not(testing::Contains(HasSubstr("Unable to connect to Helper"))));
}

TEST_F(HelperModeEndToEnd, RaisedHelperBuildReinstallsReconnectsAndReplays) {
    {
        // An older helper is installed and running.
        auto first = startHost();
        const int access = first->send("access");
        ASSERT_EQ(first->awaitAnswer(access), answerNull(access));
    }
    const auto firstLauncher = pidFrom(launcherPidPath());
    const auto oldHelper = pidFrom(helperPidPath());
    ASSERT_TRUE(firstLauncher && oldHelper);
    const int oldHelperHandle = static_cast<int>(::syscall(SYS_pidfd_open, *oldHelper, 0));
    ASSERT_GE(oldHelperHandle, 0);
    struct stat oldInstall {};
    ASSERT_EQ(::stat(helperPath().c_str(), &oldInstall), 0);
    const auto seen = journal().size();

    auto host = startHost(bundleExpectingHelperBuild("2.0.0"));
    const auto sent = Clock::now();
    const int access = host->send("access");
    EXPECT_EQ(host->awaitAnswer(access), answerNull(access));
    // By the old helper, while the new one was being installed; not by the time-out.
    EXPECT_LT(secondsSince(sent), 4.0);

    // The installed helper reports 1.0.0, so it is blessed again; after the request's
    // own access the new helper gets access and the settings: through the restore
    // after the old connection's interruption (the installation ends the old helper),
    // through the reconnection 2 s later, or both. The pause itself is timed in the
    // simulated tests.
    const std::vector<std::string> update = {"getVersionWithCompletion", "access", "access", "tunnelInit",
                                             "setForce"};
    EXPECT_TRUE(eventually([&] { return inOrder(methodsOf(journal(seen)), update); }))
        << "journal of the updated host: " << json(methodsOf(journal(seen))).dump();
    // A call the new helper answers, whatever the reconnection was doing meanwhile.
    const auto called = Clock::now();
    const int force = host->send("set_force_routing", kForceArgs);
    EXPECT_EQ(host->awaitAnswer(force), answerNull(force));
    EXPECT_LT(secondsSince(called), 4.0);

    struct stat newInstall {};
    ASSERT_EQ(::stat(helperPath().c_str(), &newInstall), 0);
    EXPECT_NE(newInstall.st_ino, oldInstall.st_ino);
    EXPECT_EQ(newInstall.st_mode & 07777, 0544u);
    const auto launcher = pidFrom(launcherPidPath());
    ASSERT_TRUE(launcher);
    EXPECT_NE(*launcher, *firstLauncher);
    pollfd oldEnded{oldHelperHandle, POLLIN, 0};
    EXPECT_EQ(::poll(&oldEnded, 1, 0), 1) << "the old helper still runs";
    ::close(oldHelperHandle);
    const auto helper = pidFrom(helperPidPath());
    ASSERT_TRUE(helper);
    EXPECT_NE(*helper, *oldHelper);
}

// The longest line the console takes is one request the helper can be sent: it
// reaches the helper and is answered by it, not by the time-out.
TEST_F(HelperModeEndToEnd, TheLongestRuleTheConsoleTakesReachesTheHelper) {
    auto host = startHost();
    const int access = host->send("access");
    ASSERT_EQ(host->awaitAnswer(access), answerNull(access));

    const int id = 77;
    json request{{"id", id}, {"channel", HostProcess::kVpnChannel}, {"method", "set_rule"}, {"args", {{"rules", ""}}}};
    const auto rules = std::string((1u << 20) - request.dump().size(), 'r');
    request["args"]["rules"] = rules;
    ASSERT_EQ(request.dump().size(), 1u << 20);
    const auto sent = Clock::now();
    host->sendLine(request.dump());
    EXPECT_EQ(host->awaitAnswer(id), answerNull(id));
    EXPECT_LT(secondsSince(sent), 4.0);

    // The journal keeps the start of the rules and how much more there was.
    const auto entries = journal();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().value("method", ""), "setRule");
    EXPECT_THAT(entries.back()["args"][1].get<std::string>(), testing::EndsWith(" more bytes]"));
}

TEST_F(HelperModeEndToEnd, AHostThatCannotStartExitsWithAFailure) {
    const auto bundle = copyOfBundle();
    const auto mainInterface = bundle + "/Contents/Resources/MainInterface.json";
    for (const auto& damage : {"damaged", "missing"}) {
        SCOPED_TRACE(damage);
        if (std::string(damage) == "damaged") TemporaryRoot::writeFile(mainInterface, "{");
        else fs::remove(mainInterface);
        auto host = startHost(bundle);
        const auto status = host->awaitExit();
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 1);
    }
}

TEST_F(HelperModeEndToEnd, DeniedAuthorizationAnswersTheConnectionError) {
    ::setenv("VANDREL_AUTHORIZATION", "deny", 1);
    auto host = startHost();
    const int access = host->send("access");
    EXPECT_EQ(host->awaitAnswer(access),
              (json{{"id", access},
                    {"error",
                     {{"code", "xpc_connection_error"},
                      {"message",
                       "Helper installation error. Unable to get a valid loading authorization reference to load "
                       "Helper daemon"},
                      {"details", nullptr}}}}));
    EXPECT_FALSE(fs::exists(helperPath()));
    EXPECT_FALSE(pidFrom(launcherPidPath()));
}

TEST_F(HelperModeEndToEnd, QuitWithAStoppedHelperEndsAfterTheTerminationTimeout) {
    auto host = startHost();
    const int access = host->send("access");
    ASSERT_EQ(host->awaitAnswer(access), answerNull(access));
    const auto helper = pidFrom(helperPidPath());
    ASSERT_TRUE(helper);
    ASSERT_EQ(::kill(*helper, SIGSTOP), 0);

    const auto quit = Clock::now();
    host->sendLine(R"({"app": "quit"})");
    const auto status = host->awaitExit(15s);
    const double took = secondsSince(quit);
    ::kill(*helper, SIGCONT);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_GE(took, 4.5);
    EXPECT_LE(took, 9.0);
}

TEST_F(HelperModeEndToEnd, AnOutputNobodyReadsQuitsThroughTerminationAndTurnsTheTunnelOff) {
    auto host = startHost();
    const int access = host->send("access");
    ASSERT_EQ(host->awaitAnswer(access), answerNull(access));
    sendEverySetting(*host);
    const auto seen = journal().size();

    host->closeOutput();
    host->send("print", {{"message", "into a closed pipe"}});
    const auto status = host->awaitExit(15s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_THAT(methodsOf(journal(seen)), ElementsAre("iosOff"));
}

TEST_F(HelperModeEndToEnd, HelperOfAnotherUserIsRefused) {
    ::setenv("VANDREL_PRIVILEGED_UID", std::to_string(::getuid() + 1).c_str(), 1);
    auto host = startHost();
    const auto start = Clock::now();
    const int access = host->send("access");
    const auto answer = host->awaitAnswer(access, 15s);
    const double took = secondsSince(start);
    EXPECT_EQ(answer, answerNull(access));
    EXPECT_GE(took, 4.5);
    EXPECT_LE(took, 9.0);

    EXPECT_TRUE(fs::exists(helperPath()));
    EXPECT_THAT(journal(), IsEmpty());
    EXPECT_THAT(host->output(),
                testing::Contains(json{{"print", "Unable to connect to Helper although it is installed"}}.dump()));
}

TEST_F(HelperModeEndToEnd, UpdateRunsOnlyAnInstallerSignedWithTheHelpersKey) {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES], secretKey[crypto_sign_SECRETKEYBYTES];
    unsigned char otherPublic[crypto_sign_PUBLICKEYBYTES], otherSecret[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    crypto_sign_keypair(otherPublic, otherSecret);
    char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
    sodium_bin2hex(hex, sizeof hex, publicKey, sizeof publicKey);
    // Set before the installation, which keeps the keys it does not write: the helper
    // reads its settings when it starts.
    TemporaryRoot::writeFile(settingsPath(), json{{"updatePublicKey", hex}}.dump());

    auto host = startHost();
    const int access = host->send("access");
    ASSERT_EQ(host->awaitAnswer(access), answerNull(access));
    const auto settings = json::parse(TemporaryRoot::readFile(settingsPath()).value_or(""), nullptr, false);
    ASSERT_TRUE(settings.is_object());
    EXPECT_EQ(settings.value("updatePublicKey", ""), hex);
    EXPECT_EQ(settings.value("installerUid", -1), static_cast<int>(::getuid()));

    const auto installer = path("/tmp/update/installer");
    fs::create_directories(fs::path(installer).parent_path());
    fs::copy_file(VANDREL_TEST_INSTALLER_PATH, installer);
    const auto program = TemporaryRoot::readFile(installer).value_or("");
    ASSERT_FALSE(program.empty());
    const auto sign = [&](const unsigned char* key) {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(program.data()),
                             program.size(), key);
        TemporaryRoot::writeFile(installer + ".sig",
                                 std::string(reinterpret_cast<const char*>(signature), sizeof signature));
    };

    const auto refused = [&](const std::string& why) {
        const auto answer = callUpdate(*host, installer);
        ASSERT_TRUE(answer) << why;
        const auto error = answer->value("error", json::object());
        EXPECT_EQ(error.value("code", ""), "INSTALL_FAILED") << why;
        EXPECT_EQ(error.value("message", ""), "Installer failed") << why;
        EXPECT_THAT(error.value("details", ""), HasSubstr("signature")) << why;
        EXPECT_FALSE(fs::exists(markerPath())) << why;
    };
    refused("unsigned");
    sign(otherSecret);
    refused("signed with another key");

    sign(secretKey);
    const auto answer = callUpdate(*host, installer);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value("result", json("missing")), nullptr) << answer->dump();
    // It ran as `<its copy in the helper's folder> <host pid>`, with nothing of the
    // host's environment.
    const auto started = json::parse(TemporaryRoot::readFile(markerPath()).value_or(""), nullptr, false);
    ASSERT_TRUE(started.is_object());
    EXPECT_THAT(started.value("arguments", json::array()),
                ElementsAre(StartsWith(path("/var/lib/vandrel/updates/")), std::to_string(host->pid())));
    EXPECT_THAT(started.value("environment", std::vector<std::string>{}),
                UnorderedElementsAre(StartsWith("PATH=/"), "VANDREL_SYSTEM_ROOT=" + root_.path()));
}

// They run as root: a loader variable of the host's would run code there.
TEST_F(HelperModeEndToEnd, LauncherAndHelperStartWithACleanEnvironment) {
    auto host = startHost();
    const int access = host->send("access");
    ASSERT_EQ(host->awaitAnswer(access), answerNull(access));
    const auto launcher = pidFrom(launcherPidPath());
    const auto helper = pidFrom(helperPidPath());
    ASSERT_TRUE(launcher && helper);
    const auto root = "VANDREL_SYSTEM_ROOT=" + root_.path();
    EXPECT_THAT(environmentOf(*launcher), UnorderedElementsAre(StartsWith("PATH=/"), root));
    EXPECT_THAT(environmentOf(*helper),
                UnorderedElementsAre(StartsWith("PATH=/"), root, "VANDREL_LISTEN_FD=3"));
}

// --- a hostile peer at the helper's limits ------------------------------------------

std::size_t fileSize(const std::string& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : static_cast<std::size_t>(size);
}

// The most the helper's memory has held, in KiB (VmHWM); nothing when it cannot be read.
[[maybe_unused]] std::optional<long> peakMemoryKiB(pid_t pid) {
    std::istringstream status(TemporaryRoot::readFile("/proc/" + std::to_string(pid) + "/status").value_or(""));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return std::nullopt;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST_F(HelperModeEndToEnd, AHostilePeerPushingEachLimitLeavesTheHostServed) {
    using test_support::RawPeer;
    const platform::xpc::ServiceLimits limits;
    auto host = startHost();
    const int access = host->send("access");
    ASSERT_EQ(host->awaitAnswer(access), answerNull(access));
    const auto helper = pidFrom(helperPidPath());
    ASSERT_TRUE(helper);
    const auto socket = path("/var/run/") + kHelperLabel + ".socket";
    // Answered by the helper, not by the host's time-out (which answers null too, after 5 s).
    const auto hostServed = [&] {
        const auto forced = [&] {
            const auto methods = methodsOf(journal());
            return std::count(methods.begin(), methods.end(), "setForce");
        };
        const auto before = forced();
        const int id = host->send("set_force_routing", kForceArgs);
        return host->awaitAnswer(id, 4s) == answerNull(id) && forced() == before + 1;
    };

    // Sessions: this process gets its share, the rest are refused with one line in the log.
    std::vector<RawPeer> held;
    int refused = 0;
    for (int i = 0; i < 10; ++i) {
        RawPeer peer(socket);
        ASSERT_TRUE(peer.connected());
        if (peer.greeted())
            held.push_back(std::move(peer));
        else
            ++refused;
    }
    EXPECT_EQ(held.size(), limits.maxSessionsPerProcess);
    EXPECT_EQ(refused, 10 - static_cast<int>(limits.maxSessionsPerProcess));
    EXPECT_TRUE(hostServed());

    // Partial frames: each held session parks 600 KB of a frame, and is closed for it.
    for (auto& peer : held) EXPECT_TRUE(peer.write(RawPeer::frame(1000000, std::vector<std::uint8_t>(600000, 'p'))));
    EXPECT_TRUE(hostServed());
    for (auto& peer : held) EXPECT_TRUE(peer.closedByPeer(limits.partialFrameTimeout + 10s));

    // Unread replies: 400 requests answered with their 1 MB path, none read.
    RawPeer reader(socket);
    ASSERT_TRUE(reader.greeted());
    const std::string longPath = "/" + std::string(1000000, 'q');
    std::atomic<bool> allTaken = true;
    std::thread pushing([&] {
        for (std::uint64_t id = 1; id <= 400 && allTaken; ++id)
            allTaken = reader.write(RawPeer::request(id, true, {{"method", "access"}, {"args", {{"lib", longPath}}}}),
                                    limits.drainTimeout + 10s);
    });
    EXPECT_TRUE(hostServed());
    pushing.join();
    EXPECT_FALSE(allTaken) << "the helper went on reading a peer that does not read";
    EXPECT_TRUE(reader.closedByPeer());
    std::size_t handled = 0;
    for (const auto& entry : journal())
        if (entry.value("method", "") == "access" && entry["args"][0].get<std::string>().rfind("/qqq", 0) == 0) ++handled;
    EXPECT_LT(handled, 16u);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // 400 MB when every request was read; the allocator's quarantine would hide it under sanitizers.
    const auto peak = peakMemoryKiB(*helper);
    ASSERT_TRUE(peak);
    EXPECT_LT(*peak, 128 * 1024);
#endif

    // The journal: long texts cut, a full file moved aside.
    RawPeer writer(socket);
    ASSERT_TRUE(writer.greeted());
    constexpr int kCalls = 14000;  // about 340 bytes a line: past the size limit
    std::vector<std::uint8_t> calls;
    for (int i = 0; i < kCalls; ++i) {
        const auto rules = "call-" + std::to_string(i) + "-" + std::string(1000, 'r');
        const auto request =
            RawPeer::request(static_cast<std::uint64_t>(i), false, {{"method", "setRule"}, {"args", {{"lib", "/lib"}, {"rules", rules}}}});
        calls.insert(calls.end(), request.begin(), request.end());
    }
    ASSERT_TRUE(writer.write(calls, 60s));
    const auto last = "call-" + std::to_string(kCalls - 1) + "-";
    EXPECT_TRUE(eventually([&] { return TemporaryRoot::readFile(journalPath()).value_or("").find(last) != std::string::npos; }, 60s));
    EXPECT_TRUE(hostServed());
    const auto previous = journalPath() + ".1";
    EXPECT_TRUE(fs::exists(previous));
    EXPECT_LE(fileSize(journalPath()), peers::helper::CallJournal::kMaxFileBytes);
    EXPECT_LE(fileSize(previous), peers::helper::CallJournal::kMaxFileBytes);
    for (const auto& file : {journalPath(), previous}) {
        std::istringstream lines(TemporaryRoot::readFile(file).value_or(""));
        for (std::string line; std::getline(lines, line);) ASSERT_LT(line.size(), 1024u) << file;
    }
    const auto current = journal();
    ASSERT_FALSE(current.empty());
    EXPECT_EQ(current.back(), (json{{"method", "setForce"}, {"args", {libraryOf(VANDREL_BUNDLE_DIR), "1"}}}));

    const auto log = path("/var/log/vandrel/launcher.log");
    EXPECT_EQ(occurrences(TemporaryRoot::readFile(log).value_or(""), "refusing connections"), 1u);
}

}  // namespace
