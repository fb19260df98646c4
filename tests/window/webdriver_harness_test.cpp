// The window tests' harness, against the browser that comes with WebKitWebDriver
// (Debian's GTK 3 MiniBrowser, which takes the driver's input simulation) until
// the host's window takes its place.
#include <signal.h>
#include <sodium.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e_tunnel/eventually.h"
#include "tests/window/webdriver/json_http.h"
#include "tests/window/webdriver/webdriver_error.h"
#include "tests/window/webdriver/webdriver_process.h"
#include "tests/window/webdriver/webdriver_session.h"

namespace window_test {
namespace {

using e2e_tunnel::eventually;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

const BrowserOptions kDriversOwnBrowser{std::nullopt, {"--automation"}};

std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as empty text, so a process that ended in the meantime
    // simply matches no name.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Signal 0 delivers nothing and only checks that the process exists. Only ESRCH counts as ended:
// EPERM would mean a process that is there but may not be signalled, and a zombie still counts as
// there until it has been waited for.
bool ended(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The browser the driver started: the one of its processes named `name`.
std::optional<pid_t> processNamed(const WebDriverProcess& driver, const std::string& name) {
    // The kernel ends comm with a newline and cuts the name to 15 characters; "MiniBrowser" has
    // 11, so it compares whole.
    for (pid_t pid : driver.started())
        if (readFile("/proc/" + std::to_string(pid) + "/comm") == name + "\n") return pid;
    return std::nullopt;
}

std::string dataUrl(const std::string& html) {
    // The length macro counts the closing NUL: 3 bytes of HTML give 4 characters plus 1, so the
    // buffer holds 5, find returns 4 and the resize drops the NUL.
    std::string encoded(sodium_base64_ENCODED_LEN(html.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(html.data()),
                      html.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded.find('\0'));
    return "data:text/html;base64," + encoded;
}

TEST(WebDriverProcessTest, ReportsReadyAndItsEndTakesTheBrowserWithIt) {
    // Held by pointer so that the driver can be ended while the session object still exists. The
    // session's destructor then finds no driver, which it tolerates because it ignores failures.
    auto driver = std::make_unique<WebDriverProcess>();
    JsonHttp http(driver->url());
    EXPECT_EQ(http.get("/status", 2s).body["value"]["ready"], true);

    // A session left open: the driver's end must still end its browser.
    WebDriverSession session(driver->url(), kDriversOwnBrowser);
    const auto browser = processNamed(*driver, "MiniBrowser");
    ASSERT_TRUE(browser);
    // Taken before the reset, which leaves no driver to ask. The checks after it do not poll: both
    // processes must be gone when the driver's destructor returns.
    const pid_t driverPid = driver->pid();
    driver.reset();
    EXPECT_TRUE(ended(driverPid));
    EXPECT_TRUE(ended(*browser));
}

TEST(WebDriverProcessTest, TheBrowserInheritsTheDriversEnvironment) {
    WebDriverProcess driver(WebDriverProcess::Environment{{"VANDREL_WINDOW_PROBE", "set by the test"}});
    WebDriverSession session(driver.url(), kDriversOwnBrowser);
    const auto browser = processNamed(driver, "MiniBrowser");
    ASSERT_TRUE(browser);
    const std::string environment = readFile("/proc/" + std::to_string(*browser) + "/environ");
    // Entries in environ end with a NUL byte; matching it too proves that the value stops there.
    EXPECT_THAT(environment, HasSubstr(std::string("VANDREL_WINDOW_PROBE=set by the test") + '\0'));
    // Where the browser finds the driver: the automation session's address.
    EXPECT_THAT(environment, HasSubstr("WEBKIT_INSPECTOR_SERVER=127.0.0.1:"));
}

TEST(WebDriverSessionTest, StartFailsWithTheDriversReasons) {
    WebDriverProcess driver;
    try {
        WebDriverSession session(driver.url(), {"/nonexistent/vandrel-host", {"--automation"}});
        FAIL() << "a session without a browser";
    } catch (const WebDriverError& error) {
        EXPECT_EQ(error.code(), "session not created");
        EXPECT_THAT(error.what(), HasSubstr("/nonexistent/vandrel-host"));
        EXPECT_THAT(error.what(), HasSubstr("No such file"));
    }
}

TEST(WebDriverSessionTest, StartEndsAtItsLimitWhenTheBrowserNeverConnects) {
    // The driver waits for ever on a browser that ends without connecting (and
    // answers nothing else meanwhile); the client's limit ends the wait, and the
    // fixture ends the driver all the same.
    WebDriverProcess driver;
    // Taken once the driver is up, so its start-up does not count: the 5 s bound below leaves 3 s
    // beyond the session's 2 s limit.
    const auto started = std::chrono::steady_clock::now();
    try {
        WebDriverSession session(driver.url(), {"/bin/true", {}}, 2s);
        FAIL() << "a session with a browser that ended";
    } catch (const WebDriverError& error) {
        FAIL() << error.what();
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("timed out"));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// A page driven through a session on the driver's own browser.
class DrivenPageTest : public ::testing::Test {
protected:
    DrivenPageTest() {
        // The handlers write into the status paragraph, so a test can tell that an event reached
        // the page. The counter starts at 0 and is raised before it is shown: the first click
        // reads "clicked 1".
        session.navigate(dataUrl(R"html(<!doctype html><title>Harness</title>
            <button id="connect" aria-label="Connect the tunnel"
                    onclick="document.getElementById('status').textContent = 'clicked ' + (++window.clicks)">Go</button>
            <input id="name" oninput="document.getElementById('status').textContent = 'typed ' + this.value">
            <p id="status">idle</p>
            <script>window.clicks = 0;</script>)html"));
    }

    // The order matters: the session needs the driver's URL when it is built, and members are
    // destroyed in reverse, so the session ends while its driver still runs.
    WebDriverProcess driver;
    WebDriverSession session{driver.url(), kDriversOwnBrowser};
};

TEST_F(DrivenPageTest, ReadsWhatTheUserAndAssistiveTechnologySee) {
    const Element button = session.find("#connect");
    EXPECT_EQ(session.text(button), "Go");
    // The aria-label takes precedence over the content "Go" as the accessible name.
    EXPECT_EQ(session.computedLabel(button), "Connect the tunnel");
    EXPECT_EQ(session.computedRole(button), "button");
    EXPECT_EQ(session.property(button, "id"), "connect");
    EXPECT_EQ(session.execute("return arguments[0].tagName + ' ' + document.title;", {button.reference()}),
              "BUTTON Harness");
}

TEST_F(DrivenPageTest, ClicksAndTypes) {
    const Element status = session.find("#status");
    session.click(session.find("#connect"));
    EXPECT_EQ(session.text(status), "clicked 1");
    session.clickByScript(session.find("#connect"));
    // The count goes on from the driver's click, so 2 means that the scripted click ran the
    // handler exactly once.
    EXPECT_EQ(session.text(status), "clicked 2");

    const Element name = session.find("#name");
    session.sendKeys(name, "vandrel");
    EXPECT_EQ(session.property(name, "value"), "vandrel");
    EXPECT_EQ(session.text(status), "typed vandrel");
    session.clear(name);
    EXPECT_EQ(session.property(name, "value"), "");
    session.typeByScript(name, "by script");
    EXPECT_EQ(session.property(name, "value"), "by script");
    EXPECT_EQ(session.text(status), "typed by script");
}

TEST_F(DrivenPageTest, RefusalsCarryTheDriversError) {
    try {
        session.find("#missing");
        FAIL() << "found an element that is not there";
    } catch (const WebDriverError& error) {
        EXPECT_EQ(error.code(), "no such element");
        EXPECT_THAT(error.what(), HasSubstr("/element"));
    }
    try {
        // This runs in the session that was just refused an element: a refusal must leave it
        // usable.
        session.execute("throw new Error('from the page');");
        FAIL() << "a script that throws returned";
    } catch (const WebDriverError& error) {
        EXPECT_EQ(error.code(), "javascript error");
        EXPECT_THAT(error.message(), HasSubstr("from the page"));
    }
}

TEST_F(DrivenPageTest, SavesAScreenshotAsPng) {
    const std::string path = std::filesystem::temp_directory_path() / ("vandrel-window-" + session.id() + ".png");
    session.saveScreenshot(path);
    const std::string png = readFile(path);
    // Removed before the checks, so that a failing one leaves no file behind.
    std::filesystem::remove(path);
    // The 8-byte signature, the chunk's length and type (8), the width (4) and the height (4) make
    // 24 bytes; a shorter file stops the test before the indexing below.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The width in the header: the page's, not nothing.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(png[i])); };
    // The width is big-endian in bytes 16 to 19: 1024 is stored as 00 00 04 00, and 4 << 8 gives
    // 1024.
    EXPECT_GT(byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19), 0u);
}

TEST_F(DrivenPageTest, EndingTheSessionClosesTheBrowser) {
    const auto browser = processNamed(driver, "MiniBrowser");
    // Without this, the last check would also pass if no browser had ever been found.
    ASSERT_TRUE(browser);
    session.end();
    // Polled, because the browser's process may outlast the driver's answer for a moment.
    EXPECT_TRUE(eventually([&] { return !processNamed(driver, "MiniBrowser"); }));
}

}  // namespace
}  // namespace window_test
