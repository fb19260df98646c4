/*
 * Speaks the W3C WebDriver protocol for one browser session. The constructor creates the session
 * and keeps its id; later commands pass through `get` or `post`, which put that id in the path,
 * and `valueOf` unwraps each answer or throws. Elements are only ids the driver handed out, sent
 * back in a path or, for scripts, as a JSON reference. After `end` the id is no longer usable.
 */
#include "tests/window/webdriver/webdriver_session.h"

#include <sodium.h>

#include <fstream>
#include <stdexcept>

#include "tests/window/webdriver/webdriver_error.h"

namespace window_test {
namespace {

using nlohmann::json;

// The W3C name of an element reference in JSON.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// The command's value; throws the driver's error when it reports one.
json valueOf(const std::string& command, const JsonHttp::Response& response) {
    // The object test comes first because a body that failed to parse cannot be searched for a
    // key. A null "value" passes: commands with nothing to return answer that way.
    if (!response.body.is_object() || !response.body.contains("value"))
        throw WebDriverError(command, "invalid answer", "HTTP " + std::to_string(response.status));
    const json& value = response.body["value"];
    // A 404 holding {"value": {"error": "no such element", "message": "m"}} for "POST /element"
    // throws with the text "POST /element: no such element: m". The code and message fall back to
    // defaults when absent, so a bare error status still throws.
    if (response.status >= 400 || (value.is_object() && value.contains("error"))) {
        const std::string code = value.is_object() ? value.value("error", "unknown error") : "unknown error";
        const std::string message = value.is_object() ? value.value("message", "") : "";
        throw WebDriverError(command, code, message);
    }
    return value;
}

// For args {"--automation"} and binary "/b" the options are {"args": ["--automation"], "binary":
// "/b"}. Under "alwaysMatch" they are required: a driver that cannot honour them refuses the
// session.
json capabilitiesFor(const BrowserOptions& browser) {
    json options = {{"args", browser.args}};
    if (browser.binary) options["binary"] = *browser.binary;
    return {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", options}}}}}};
}

std::string decodeBase64(const std::string& text) {
    // Decoded data is shorter than its base64 text, so the text's size is always room enough: the
    // 8 characters "aGVsbG8=" fill 5 bytes, and the resize below drops the other 3.
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    // Line breaks within the text are skipped. The null end pointer makes decoding fail on
    // trailing characters that are not base64, instead of stopping quietly before them.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          "\r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("the screenshot is not base64");
    bytes.resize(length);
    return bytes;
}

}  // namespace

json Element::reference() const { return {{kElementKey, id}}; }

WebDriverSession::WebDriverSession(const std::string& driverUrl, const BrowserOptions& browser,
                                   std::chrono::milliseconds startLimit)
    : http_(driverUrl) {
    // Creating a session launches the browser, so this request has its own limit. If it throws,
    // the destructor does not run and no delete is sent for a session that never existed.
    const json value = valueOf("new session", http_.post("/session", capabilitiesFor(browser), startLimit));
    id_ = value.at("sessionId").get<std::string>();
    capabilities_ = value.value("capabilities", json::object());
}

WebDriverSession::~WebDriverSession() {
    // An explicit `end` lets a caller see a failure; here exceptions are swallowed, as one leaving
    // a destructor would terminate the program.
    if (ended_) return;
    try {
        end();
    } catch (const std::exception&) {
        // The fixture ends the driver and the browser anyway.
    }
}

void WebDriverSession::navigate(const std::string& url) { post("/url", {{"url", url}}); }

std::string WebDriverSession::url() { return get("/url").get<std::string>(); }

// A selector that matches nothing makes the driver answer with an error, so this throws and never
// returns an empty element. The reference goes stale when the page reloads; find the element again
// then.
Element WebDriverSession::find(const std::string& cssSelector) {
    const json value = post("/element", {{"using", "css selector"}, {"value", cssSelector}});
    return Element{value.at(kElementKey).get<std::string>()};
}

void WebDriverSession::click(const Element& element) { post(elementPath(element, "/click"), json::object()); }

void WebDriverSession::clear(const Element& element) { post(elementPath(element, "/clear"), json::object()); }

void WebDriverSession::sendKeys(const Element& element, const std::string& text) {
    post(elementPath(element, "/value"), {{"text", text}});
}

// The reference object, unlike a plain id string, is turned by the driver into the DOM node the
// script sees as arguments[0].
void WebDriverSession::clickByScript(const Element& element) {
    execute("arguments[0].click();", {element.reference()});
}

void WebDriverSession::typeByScript(const Element& element, const std::string& text) {
    // As typing would: the value changes, then the page hears "input" and "change".
    execute("const field = arguments[0]; field.focus(); field.value = arguments[1];"
            "field.dispatchEvent(new Event('input', {bubbles: true}));"
            "field.dispatchEvent(new Event('change', {bubbles: true}));",
            {element.reference(), text});
}

std::string WebDriverSession::text(const Element& element) {
    return get(elementPath(element, "/text")).get<std::string>();
}

std::string WebDriverSession::computedLabel(const Element& element) {
    return get(elementPath(element, "/computedlabel")).get<std::string>();
}

std::string WebDriverSession::computedRole(const Element& element) {
    return get(elementPath(element, "/computedrole")).get<std::string>();
}

// Left as JSON because a DOM property may be a string, number, boolean or null. The name goes into
// the path unescaped.
json WebDriverSession::property(const Element& element, const std::string& name) {
    return get(elementPath(element, "/property/" + name));
}

// `script` is a function body: its result comes back only through an explicit `return`, otherwise
// the value is null.
json WebDriverSession::execute(const std::string& script, const std::vector<json>& args) {
    return post("/execute/sync", {{"script", script}, {"args", json(args)}});
}

void WebDriverSession::saveScreenshot(const std::string& path) {
    const std::string png = decodeBase64(get("/screenshot").get<std::string>());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << png;
    // The flush brings out buffered write errors, and it also fails if the file never opened, so
    // one check covers both.
    if (!file.flush()) throw std::runtime_error("cannot write the screenshot to " + path);
}

void WebDriverSession::end() {
    // Set before the request, so that a failed delete is not tried again by the destructor.
    ended_ = true;
    valueOf("delete session", http_.remove("/session/" + id_, kCommandLimit));
}

json WebDriverSession::get(const std::string& path) {
    return valueOf("GET " + path, http_.get("/session/" + id_ + path, kCommandLimit));
}

json WebDriverSession::post(const std::string& path, const json& body) {
    return valueOf("POST " + path, http_.post("/session/" + id_ + path, body, kCommandLimit));
}

// `command` brings its own leading slash: id "e1" with "/click" gives "/element/e1/click", to
// which `get` and `post` prepend the session part.
std::string WebDriverSession::elementPath(const Element& element, const std::string& command) const {
    return "/element/" + element.id + command;
}

}  // namespace window_test
