/*
 * Models an application and its windows in memory and launches them from a JSON description.
 * NSApplicationMain parses that description, looks up the named delegate and window classes in
 * ClassRegistry, wires both into the application and runs the main loop. Window changes go through
 * note(), which keeps a history and tells the runtime and the window's observer. Closing the last
 * visible window can lead, through the delegate, to terminate(), which stops the loop. Classes
 * must therefore be registered before NSApplicationMain runs.
 */
#include "platform/appkit/appkit.h"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/foundation/foundation.h"
#include "platform/seam_access.h"

namespace platform::appkit {
namespace {

Runtime& runtime() { return internal::require(current().appkit, "appkit"); }

// Unlike runtime(), this yields null when no seam is installed, which callers must check.
Runtime* installedRuntime() { return current().appkit.get(); }

// Windows live outside an application too (a test may make one by hand); they
// report to the application only when one is installed.
Application* installedApplication() {
    auto* seam = installedRuntime();
    return seam ? &seam->application() : nullptr;
}

struct Classes {
    std::mutex mutex;
    std::map<std::string, ClassRegistry::DelegateFactory> delegates;
    std::map<std::string, ClassRegistry::WindowFactory> windows;
};

Classes& classes() {
    // Built on first use, so registrations made from static initialisers in other files work in
    // whatever order those run.
    static Classes c;
    return c;
}

StyleMask styleNamed(const std::string& name) {
    static const std::map<std::string, StyleMask> kStyles = {
        {"borderless", kWindowStyleMaskBorderless},
        {"titled", kWindowStyleMaskTitled},
        {"closable", kWindowStyleMaskClosable},
        {"miniaturizable", kWindowStyleMaskMiniaturizable},
        {"resizable", kWindowStyleMaskResizable},
        {"fullSizeContentView", kWindowStyleMaskFullSizeContentView},
    };
    auto it = kStyles.find(name);
    // Names match exactly, case included: "Titled" is refused where "titled" is accepted.
    if (it == kStyles.end()) throw MainInterfaceError("unknown window style \"" + name + "\"");
    return it->second;
}

// The reference points into `object`, which must outlive it. A member holding null counts as
// present and is left to the caller's type check.
const nlohmann::json& member(const nlohmann::json& object, const char* key, const char* where) {
    if (!object.is_object() || !object.contains(key))
        throw MainInterfaceError(std::string(where) + " lacks \"" + key + "\"");
    return object.at(key);
}

std::string className(const nlohmann::json& object, const char* key, const char* where) {
    const auto& value = member(object, key, where);
    if (!value.is_string() || value.get_ref<const std::string&>().empty())
        throw MainInterfaceError(std::string(where) + " \"" + key + "\" is not a class name");
    return value.get<std::string>();
}

double coordinate(const nlohmann::json& frame, const char* key) {
    const auto& value = member(frame, key, "the window frame");
    // Integers pass as well as fractions: 800 is read as 800.0.
    if (!value.is_number()) throw MainInterfaceError(std::string("the window frame's \"") + key + "\" is not a number");
    return value.get<double>();
}

}  // namespace

// ---- Window ----

Window::Window(Rect contentRect, StyleMask styleMask, BackingStoreType backing, bool defer)
    : frame_(contentRect), styleMask_(styleMask), backing_(backing), defer_(defer) {}

// Call this after the fields are updated, since the runtime and then the observer may read the
// window's state from inside it.
void Window::note(std::string message) {
    history_.push_back(std::move(message));
    if (auto* seam = installedRuntime()) seam->windowDidChange(*this, history_.back());
    if (observer_) observer_(*this, history_.back());
}

void Window::awakeFromNib() { note("awakeFromNib"); }

void Window::setFrame(Rect frame, bool /*display*/) {
    frame_ = frame;
    note("setFrame");
}

void Window::setIsVisible(bool visible) {
    visible_ = visible;
    // A hidden window cannot stay key. Hiding does not go through windowDidClose, so hiding the
    // last window never asks the delegate about terminating.
    if (!visible) key_ = false;
    note("setIsVisible");
}

void Window::makeKeyAndOrderFront(const void* sender) {
    visible_ = true;
    key_ = true;
    orderFrontSender_ = sender;
    // The other windows lose key status before the note goes out, so whoever is told finds no
    // second key window in the application.
    if (auto* app = installedApplication()) app->windowDidBecomeKey(*this);
    note("makeKeyAndOrderFront");
}

void Window::close() {
    // Cleared before windowDidClose runs, because hasVisibleWindows() would otherwise still count
    // this window and the delegate would not be asked.
    visible_ = false;
    key_ = false;
    note("close");
    // Comes after the note, so "close" is in the history before the application may begin to
    // terminate.
    if (auto* app = installedApplication()) app->windowDidClose(*this);
}

void Window::setContentViewController(std::shared_ptr<ui_engine::ViewController> controller) {
    content_ = std::move(controller);
    // The window takes the size its new content asks for, keeping its origin.
    frame_.width = kEngineViewPreferredSize.width;
    frame_.height = kEngineViewPreferredSize.height;
    // The new size is covered by this one note; no separate "setFrame" is recorded.
    note("setContentViewController");
}

// ---- Application ----

void Application::activateIgnoringOtherApps(bool /*flag*/) { ++activations_; }

bool Application::hasVisibleWindows() const {
    return std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return w->isVisible(); });
}

Window* Application::keyWindow() const {
    for (const auto& w : windows_)
        if (w->isKeyWindow()) return w.get();
    return nullptr;
}

// Writes key_ directly, so the windows that lose key status record no note. The window itself need
// not be in the list.
void Application::windowDidBecomeKey(Window& window) {
    for (const auto& w : windows_)
        if (w.get() != &window) w->key_ = false;
}

void Application::windowDidClose(Window& /*window*/) {
    // With two windows open, closing the first changes nothing here; closing the second asks the
    // delegate. After termination has begun, further closes are ignored.
    if (terminated_ || hasVisibleWindows() || !delegate_) return;
    if (delegate_->applicationShouldTerminateAfterLastWindowClosed(*this)) terminate(this);
}

bool Application::reopen() {
    // Without a delegate the answer is true, the same as a delegate that leaves the reopen to
    // default handling.
    return delegate_ ? delegate_->applicationShouldHandleReopen(*this, hasVisibleWindows()) : true;
}

bool Application::continueUserActivity(const UserActivity& activity, ApplicationDelegate::RestorationHandler handler) {
    // Without a delegate the activity is reported as not handled and the handler is dropped
    // uncalled.
    return delegate_ ? delegate_->continueUserActivity(*this, activity, std::move(handler)) : false;
}

void Application::terminate(const void* /*sender*/) {
    if (terminated_) return;
    // Set before the delegate is told, so a delegate that closes windows or calls terminate()
    // again from its callback does not start a second round.
    terminated_ = true;
    if (delegate_) delegate_->applicationWillTerminate(foundation::Notification{kApplicationWillTerminateNotification, this});
    runtime().stopMainLoop();
}

Application& NSApp() { return runtime().application(); }

// ---- ClassRegistry ----

void ClassRegistry::registerDelegate(const std::string& name, DelegateFactory factory) {
    std::lock_guard lock(classes().mutex);
    // Registering a name again replaces the earlier factory.
    classes().delegates[name] = std::move(factory);
}

void ClassRegistry::registerWindow(const std::string& name, WindowFactory factory) {
    std::lock_guard lock(classes().mutex);
    classes().windows[name] = std::move(factory);
}

ClassRegistry::DelegateFactory ClassRegistry::delegateFactory(const std::string& name) {
    std::lock_guard lock(classes().mutex);
    auto it = classes().delegates.find(name);
    // The factory is returned as a copy and called after the lock is released, so it may itself
    // register classes without deadlocking on the mutex. An unknown name gives an empty function,
    // which callers test.
    return it == classes().delegates.end() ? DelegateFactory{} : it->second;
}

ClassRegistry::WindowFactory ClassRegistry::windowFactory(const std::string& name) {
    std::lock_guard lock(classes().mutex);
    auto it = classes().windows.find(name);
    return it == classes().windows.end() ? WindowFactory{} : it->second;
}

// ---- The main interface ----

MainInterface parseMainInterface(std::string_view text) {
    // With exceptions off, bad text yields a discarded value, turned below into the one error type
    // that NSApplicationMain catches.
    const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) throw MainInterfaceError("the main interface file is not JSON");
    if (!json.is_object()) throw MainInterfaceError("the main interface file is not a JSON object");

    MainInterface interface;
    interface.delegateClass = className(member(json, "application", "the main interface"), "delegate", "the application");
    const auto& window = member(json, "window", "the main interface");
    interface.windowClass = className(window, "class", "the window");
    const auto& frame = member(window, "frame", "the window");
    interface.windowFrame = Rect{coordinate(frame, "x"), coordinate(frame, "y"), coordinate(frame, "width"),
                                 coordinate(frame, "height")};
    // Zero is accepted for either side; only a negative size is refused.
    if (interface.windowFrame.width < 0 || interface.windowFrame.height < 0)
        throw MainInterfaceError("the window frame has a negative size");
    // The list is optional: when absent or empty, the mask keeps the default of MainInterface.
    // Otherwise each name adds its bits to that default, and a single unknown name rejects the
    // whole file.
    if (window.contains("styleMask")) {
        const auto& styles = window.at("styleMask");
        if (!styles.is_array()) throw MainInterfaceError("the window's \"styleMask\" is not a list");
        for (const auto& style : styles) {
            if (!style.is_string()) throw MainInterfaceError("the window's \"styleMask\" holds a non-name");
            interface.styleMask |= styleNamed(style.get<std::string>());
        }
    }
    return interface;
}

// Everything that can be refused is checked before the application is touched, so a failed launch
// returns 1 with no delegate set and no window added. Otherwise it returns 0 once the main loop
// ends.
int NSApplicationMain(int /*argc*/, char** /*argv*/) {
    auto& rt = runtime();
    // Whoever started the process learns why it ends at once, not only the log.
    const auto fail = [](const std::string& reason) {
        foundation::systemLog("[appkit] cannot launch: " + reason);
        foundation::printErrorLine("cannot launch: " + reason);
        return 1;
    };

    const auto data = rt.mainInterfaceData();
    if (!data) return fail(std::string("the main interface file \"") + kMainInterfaceFileName + "\" cannot be read");
    MainInterface interface;
    try {
        interface = parseMainInterface(*data);
    } catch (const MainInterfaceError& error) {
        return fail(error.what());
    }
    const auto makeDelegate = ClassRegistry::delegateFactory(interface.delegateClass);
    if (!makeDelegate) return fail("unknown delegate class \"" + interface.delegateClass + "\"");
    const auto makeWindow = ClassRegistry::windowFactory(interface.windowClass);
    if (!makeWindow) return fail("unknown window class \"" + interface.windowClass + "\"");

    auto& app = rt.application();
    // The delegate is in place before the window exists, so a close during the window's set-up
    // already finds it.
    app.setDelegate(makeDelegate());
    auto window = makeWindow(interface.windowFrame, interface.styleMask, BackingStoreType::Buffered, false);
    app.addWindow(window);
    // The window joins the application first, so code run on awakening can make it key and have it
    // counted among the application's windows.
    window->awakeFromNib();

    rt.runMainLoop();
    return 0;
}

}  // namespace platform::appkit
