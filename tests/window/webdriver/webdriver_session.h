#pragma once
// One W3C WebDriver session on a WebKitWebDriver, and the commands the window
// tests use. Every command is bounded by a time-out; a command the driver refuses
// throws WebDriverError with the driver's error code and message; one that gets
// no answer in time throws std::runtime_error with curl's text. Text sent to the
// page is never part of an error: it may be the access token.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/window/webdriver/json_http.h"

namespace window_test {

// What WebKitWebDriver starts: `binary` with `args` (the driver's own default
// browser when `binary` is unset). The browser inherits the driver's environment.
struct BrowserOptions {
    std::optional<std::string> binary;
    std::vector<std::string> args;
};

// An element of the page, as the driver names it.
struct Element {
    std::string id;
    // The element as a script argument (or a returned value).
    nlohmann::json reference() const;
};

class WebDriverSession {
public:
    // The browser's start-up counts here, a second or so when all is well.
    static constexpr std::chrono::milliseconds kStartLimit = std::chrono::seconds(30);
    static constexpr std::chrono::milliseconds kCommandLimit = std::chrono::seconds(10);

    // Starts a session on the driver at `driverUrl` ("http://127.0.0.1:port").
    WebDriverSession(const std::string& driverUrl, const BrowserOptions& browser,
                     std::chrono::milliseconds startLimit = kStartLimit);
    // Ends the session when it is still open; failures are ignored here, since the
    // driver's fixture ends whatever is left.
    ~WebDriverSession();
    WebDriverSession(const WebDriverSession&) = delete;
    WebDriverSession& operator=(const WebDriverSession&) = delete;

    const std::string& id() const { return id_; }
    // The capabilities the driver granted (browserName, browserVersion, ...).
    const nlohmann::json& capabilities() const { return capabilities_; }

    void navigate(const std::string& url);
    std::string url();

    // The first element matching `cssSelector`; throws "no such element" when none does.
    Element find(const std::string& cssSelector);
    void click(const Element& element);
    void clear(const Element& element);
    void sendKeys(const Element& element, const std::string& text);
    std::string text(const Element& element);
    // The name and role that assistive technology is given for the element.
    std::string computedLabel(const Element& element);
    std::string computedRole(const Element& element);
    nlohmann::json property(const Element& element, const std::string& name);

    // The same through the page's own DOM (untrusted events), for web views whose
    // WebKit build lacks the driver's input simulation: Debian 12's GTK 4 build
    // answers click and send keys with "unsupported operation".
    void clickByScript(const Element& element);
    void typeByScript(const Element& element, const std::string& text);

    // Runs `script` as a function body with `args` (elements by `reference()`) and
    // returns what it returns.
    nlohmann::json execute(const std::string& script, const std::vector<nlohmann::json>& args = {});
    // Writes a PNG of the page to `path`.
    void saveScreenshot(const std::string& path);

    // Ends the session (the driver closes the browser); throws when the driver refuses.
    void end();

private:
    nlohmann::json get(const std::string& path);
    nlohmann::json post(const std::string& path, const nlohmann::json& body);
    std::string elementPath(const Element& element, const std::string& command) const;

    JsonHttp http_;
    std::string id_;
    nlohmann::json capabilities_;
    bool ended_ = false;
};

}  // namespace window_test
