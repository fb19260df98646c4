// The host's own window end to end: the real vandrel-host (each bundle) under
// Xvfb, its interface driven by WebKitWebDriver through the view's automation
// session, against the reference helper (helper mode) or the reference provider
// (packet-tunnel mode) in a temporary system root.
//
// Debian 12's GTK 4 WebKit lacks the driver's input simulation: clicks and typing
// go through the page's DOM (untrusted events). What the page then does is its
// own code, exactly as for a person.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e_tunnel/eventually.h"
#include "tests/e2e_tunnel/temporary_root.h"
#include "tests/window/webdriver/webdriver_process.h"
#include "tests/window/webdriver/webdriver_session.h"

namespace window_test {
namespace {

using e2e_tunnel::eventually;
using e2e_tunnel::TemporaryRoot;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr const char* kSecretToken = "window-e2e-secret";
constexpr const char* kHelperLabel = "com.olvenna.app.helper";
constexpr const char* kLink = "https://vandrel.example/open?code=window-e2e";

std::string hostOf(const std::string& bundle) { return bundle + "/Contents/MacOS/vandrel-host"; }

// Runs `program args...` with this process's environment plus `extra`; its exit status.
int run(const std::string& program, const std::vector<std::string>& args, const WebDriverProcess::Environment& extra) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [name, value] : extra) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class HostWindowTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The daemons a helper-mode host started.
        for (const auto* file : {"/var/run/com.olvenna.app.helper.pid", "/var/run/vandrel-launcher.pid"}) {
            if (auto pid = TemporaryRoot::pidIn(root_.path(file))) ::kill(*pid, SIGKILL);
        }
    }

    WebDriverProcess::Environment environment() const {
        return {{"VANDREL_SYSTEM_ROOT", root_.path()},
                {"VANDREL_AUTHORIZATION", "allow"},
                {"VANDREL_PRIVILEGED_UID", std::to_string(::getuid())},
                {"GTK_A11Y", "none"},
                // Xvfb has no GPU: the engine's DMA-BUF renderer leaves stale frames
                // there (screenshots of the first paint); its shared-memory one does not.
                {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
    }

    // The host's window, driven: the driver starts the host with --automation.
    void open(const std::string& bundle) {
        driver_ = std::make_unique<WebDriverProcess>(environment());
        session_ = std::make_unique<WebDriverSession>(driver_->url(), BrowserOptions{hostOf(bundle), {"--automation"}});
    }

    std::string text(const std::string& selector) { return session_->text(session_->find(selector)); }
    // The same while the page may be between documents (a reload): nothing then.
    std::string textNow(const std::string& selector) {
        try {
            return text(selector);
        } catch (const std::exception&) {
            return {};
        }
    }
    std::string mainButton() { return session_->computedLabel(session_->find("#main-button")); }
    bool statusBecomes(const std::string& start, std::chrono::milliseconds limit = 30s) {
        return eventually([&] { return textNow("#status").starts_with(start); }, limit);
    }
    void type(const std::string& selector, const std::string& value) {
        session_->typeByScript(session_->find(selector), value);
    }
    void click(const std::string& selector) { session_->clickByScript(session_->find(selector)); }

    void enterSettings() {
        type("#server-address", "198.51.100.7");
        type("#port", "443");
        type("#hive", "eu-1");
        type("#account-id", "u-1");
        type("#token", kSecretToken);
    }

    // The running hosts among the driver's processes.
    std::vector<pid_t> hostPids() const {
        std::vector<pid_t> hosts;
        for (pid_t pid : driver_->started()) {
            std::error_code error;
            const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
            if (!error && exe.filename() == "vandrel-host") hosts.push_back(pid);
        }
        return hosts;
    }

    // Quits through the application's "quit" action (what Ctrl+Q triggers), as
    // the desktop shell activates it over the session bus.
    void quitThroughTheQuitAction() {
        run("/usr/bin/gdbus",
            {"call", "--session", "--dest", "com.vandrel.app", "--object-path", "/com/vandrel/app", "--method",
             "org.gtk.Actions.Activate", "quit", "[]", "{}"},
            {});
    }

    // Every process the host started (the engine's web and network processes)
    // ends with it, within the bound on termination.
    void expectEveryProcessEnded() {
        EXPECT_TRUE(eventually([&] { return driver_->started().empty(); }, 10s))
            << driver_->started().size() << " processes left";
    }

    std::vector<json> journal(const std::string& file) const { return TemporaryRoot::jsonLines(root_.path(file)); }
    static std::vector<json> entriesOf(const std::vector<json>& entries, const std::string& method) {
        std::vector<json> found;
        for (const auto& entry : entries)
            if (entry.is_object() && entry.value("method", "") == method) found.push_back(entry);
        return found;
    }

    TemporaryRoot root_;
    std::unique_ptr<WebDriverProcess> driver_;
    std::unique_ptr<WebDriverSession> session_;
};

TEST_F(HostWindowTest, HelperModeConnectsWithThePagesSettingsTakesLinksAndQuits) {
    open(VANDREL_BUNDLE_DIR);
    EXPECT_TRUE(statusBecomes("Disconnected"));
    EXPECT_EQ(session_->computedRole(session_->find("#status")), "status");
    EXPECT_EQ(mainButton(), "Connect");

    enterSettings();
    click("#main-button");
    ASSERT_TRUE(statusBecomes("Connected")) << text("#status");
    EXPECT_EQ(mainButton(), "Disconnect");

    // The helper was installed and got the page's settings, the token masked.
    const auto helperJournal = "/var/log/vandrel/helper-journal.jsonl";
    const auto connected = journal(helperJournal);
    EXPECT_FALSE(entriesOf(connected, "access").empty());
    ASSERT_EQ(entriesOf(connected, "iosOn").size(), 1u);
    const auto hive = entriesOf(connected, "setHive");
    ASSERT_FALSE(hive.empty());
    EXPECT_THAT(hive.back().dump(), HasSubstr("198.51.100.7"));
    EXPECT_THAT(hive.back().dump(), HasSubstr("eu-1"));
    EXPECT_THAT(TemporaryRoot::readFile(root_.path(helperJournal)).value_or(""), Not(HasSubstr(kSecretToken)));
    EXPECT_EQ(session_->property(session_->find("#token"), "type"), "password");
    session_->saveScreenshot(VANDREL_SCREENSHOT_PATH);

    click("#main-button");
    EXPECT_TRUE(statusBecomes("Disconnected"));
    EXPECT_EQ(mainButton(), "Connect");
    EXPECT_FALSE(entriesOf(journal(helperJournal), "iosOff").empty());

    // A second launch with a link hands it to this one and ends; one without, a
    // reopen, only ends (this window is visible already).
    EXPECT_EQ(run(hostOf(VANDREL_BUNDLE_DIR), {kLink}, environment()), 0);
    EXPECT_TRUE(eventually([&] { return textNow("#last-link").find(kLink) != std::string::npos; }, 10s))
        << text("#last-link");
    EXPECT_EQ(run(hostOf(VANDREL_BUNDLE_DIR), {}, environment()), 0);
    EXPECT_TRUE(statusBecomes("Disconnected"));
    EXPECT_EQ(hostPids().size(), 1u) << "the second launches have ended";

    quitThroughTheQuitAction();
    expectEveryProcessEnded();
    // The quit turned the tunnel off before the host ended.
    EXPECT_EQ(entriesOf(journal(helperJournal), "iosOff").size(), 2u);
}

TEST_F(HostWindowTest, PacketTunnelModeFollowsTheTunnelsStatus) {
    open(VANDREL_TUNNEL_BUNDLE_DIR);
    EXPECT_TRUE(statusBecomes("Disconnected"));

    enterSettings();
    click("#main-button");
    ASSERT_TRUE(statusBecomes("Connected")) << text("#status");
    EXPECT_EQ(mainButton(), "Disconnect");
    EXPECT_FALSE(entriesOf(journal("/var/log/vandrel/provider-journal.jsonl"), "start").empty());

    click("#main-button");
    EXPECT_TRUE(statusBecomes("Disconnected")) << text("#status");
    EXPECT_EQ(mainButton(), "Connect");

    // A terminating signal ends it the same way.
    const auto hosts = hostPids();
    ASSERT_EQ(hosts.size(), 1u);
    ASSERT_EQ(::kill(hosts.front(), SIGTERM), 0);
    expectEveryProcessEnded();
}

TEST_F(HostWindowTest, TheViewStaysOnTheInterfaceAndAReloadedPageIsServedAgain) {
    open(VANDREL_BUNDLE_DIR);
    EXPECT_TRUE(statusBecomes("Disconnected"));
    const std::string start = session_->url();
    EXPECT_THAT(start, StartsWith("vandrel-ui://app/"));

    // The page itself trying to leave, or to open another window.
    for (const char* target : {"https://example.com/", "file:///etc/passwd", "vandrel-ui://other/index.html"}) {
        SCOPED_TRACE(target);
        session_->execute("location.href = arguments[0]; return null;", {target});
        std::this_thread::sleep_for(300ms);  // a navigation that went ahead would have committed by now
        EXPECT_EQ(session_->url(), start);
    }
    EXPECT_EQ(session_->execute("return window.open('https://example.com/') === null;"), true);

    // A reloaded page gets its answers (the core's version) like the first one.
    session_->execute("document.getElementById('core-version').textContent = ''; location.reload(); return null;");
    EXPECT_TRUE(eventually([&] { return textNow("#core-version").find("1.0.0") != std::string::npos; }, 10s))
        << text("#core-version");

    quitThroughTheQuitAction();
    expectEveryProcessEnded();
}

}  // namespace
}  // namespace window_test
