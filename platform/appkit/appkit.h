#pragma once
// The application: its windows, its delegate, and the entry that loads the main
// interface file and runs the main queue until termination.
//
// Contract, held by every implementation:
// - Everything here is called on the main thread.
// - `NSApplicationMain` reads the main interface file (it names the delegate class
//   and the window class), creates the delegate and the window through the class
//   registry, sends the window `awakeFromNib`, then runs the main queue until the
//   application terminates.
// - `terminate` calls the delegate's `applicationWillTerminate` once and then ends
//   the main loop (the live implementation then ends the process).
// - When the last visible window closes, the application terminates only if its
//   delegate answers yes to `applicationShouldTerminateAfterLastWindowClosed`.
// - Windows are logical: they keep their frame, visibility, key state and content.
//   A platform that shows them (the live window) follows each window's messages.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/notification_center.h"

namespace platform::ui_engine { class ViewController; }

namespace platform::appkit {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
    double width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// What the engine's view asks for until the interface has laid itself out.
inline constexpr Size kEngineViewPreferredSize{800, 600};

using StyleMask = std::uint64_t;
inline constexpr StyleMask kWindowStyleMaskBorderless = 0;
inline constexpr StyleMask kWindowStyleMaskTitled = 1 << 0;
inline constexpr StyleMask kWindowStyleMaskClosable = 1 << 1;
inline constexpr StyleMask kWindowStyleMaskMiniaturizable = 1 << 2;
inline constexpr StyleMask kWindowStyleMaskResizable = 1 << 3;
inline constexpr StyleMask kWindowStyleMaskFullSizeContentView = 1 << 15;

enum class BackingStoreType { Buffered = 2 };

class Application;

class Window {
public:
    // Sees every message the window receives, by name, as it arrives.
    using MessageObserver = std::function<void(const Window& window, const std::string& message)>;

    Window(Rect contentRect, StyleMask styleMask, BackingStoreType backing, bool defer);
    virtual ~Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Sent once the window has been loaded from the main interface file.
    virtual void awakeFromNib();

    Rect frame() const { return frame_; }
    virtual void setFrame(Rect frame, bool display);
    bool isVisible() const { return visible_; }
    virtual void setIsVisible(bool visible);
    bool isKeyWindow() const { return key_; }
    // Shows the window, makes it the key window and brings it to the front.
    virtual void makeKeyAndOrderFront(const void* sender);
    // Hides the window; the application may end when it was the last visible one.
    virtual void close();
    // Installing content resizes the window to the content's preferred size.
    virtual void setContentViewController(std::shared_ptr<ui_engine::ViewController> controller);
    const std::shared_ptr<ui_engine::ViewController>& contentViewController() const { return content_; }
    StyleMask styleMask() const { return styleMask_; }
    BackingStoreType backing() const { return backing_; }
    bool isDeferred() const { return defer_; }

    // Every message the window received, in order, for those who watch it.
    const std::vector<std::string>& history() const { return history_; }
    // The sender of the last `makeKeyAndOrderFront`.
    const void* orderFrontSender() const { return orderFrontSender_; }
    void setMessageObserver(MessageObserver observer) { observer_ = std::move(observer); }

protected:
    void note(std::string message);

private:
    friend class Application;

    Rect frame_;
    StyleMask styleMask_;
    BackingStoreType backing_;
    bool defer_;
    bool visible_ = true;
    bool key_ = false;
    const void* orderFrontSender_ = nullptr;
    std::shared_ptr<ui_engine::ViewController> content_;
    std::vector<std::string> history_;
    MessageObserver observer_;
};

// What a universal link arrives in.
struct UserActivity {
    std::string activityType;
    std::optional<std::string> webpageURL;  // an absolute URL
};

inline constexpr const char* kUserActivityTypeBrowsingWeb = "NSUserActivityTypeBrowsingWeb";
inline constexpr const char* kApplicationWillTerminateNotification = "NSApplicationWillTerminateNotification";

class ApplicationDelegate {
public:
    using RestorationHandler = std::function<void()>;
    virtual ~ApplicationDelegate() = default;
    virtual bool applicationShouldTerminateAfterLastWindowClosed(Application& app) = 0;
    virtual void applicationWillTerminate(const foundation::Notification& notification) = 0;
    virtual bool applicationShouldHandleReopen(Application& app, bool hasVisibleWindows) = 0;
    virtual bool continueUserActivity(Application& app, const UserActivity& activity,
                                      RestorationHandler restorationHandler) = 0;
};

class Application {
public:
    const std::vector<std::shared_ptr<Window>>& windows() const { return windows_; }
    void addWindow(std::shared_ptr<Window> window) { windows_.push_back(std::move(window)); }
    const std::shared_ptr<ApplicationDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
    void activateIgnoringOtherApps(bool flag);
    int activationCount() const { return activations_; }
    bool hasVisibleWindows() const;
    // The window made key last, while it still is.
    Window* keyWindow() const;

    // App events, as the system delivers them to the delegate.
    // A click on the Dock icon.
    bool reopen();
    // A universal link.
    bool continueUserActivity(const UserActivity& activity, ApplicationDelegate::RestorationHandler handler);

    // Asks the delegate's last word, then ends the main loop. Only the first call
    // does anything.
    void terminate(const void* sender);
    bool isTerminated() const { return terminated_; }

private:
    friend class Window;
    void windowDidBecomeKey(Window& window);
    void windowDidClose(Window& window);

    std::vector<std::shared_ptr<Window>> windows_;
    std::shared_ptr<ApplicationDelegate> delegate_;
    int activations_ = 0;
    bool terminated_ = false;
};

// The shared application of the process (reset by installing a new platform).
Application& NSApp();

// Classes that the main interface file may name.
class ClassRegistry {
public:
    using DelegateFactory = std::function<std::shared_ptr<ApplicationDelegate>()>;
    using WindowFactory = std::function<std::shared_ptr<Window>(Rect, StyleMask, BackingStoreType, bool)>;
    // Registering a name again replaces its factory.
    static void registerDelegate(const std::string& name, DelegateFactory factory);
    static void registerWindow(const std::string& name, WindowFactory factory);
    // Empty when the name is unknown.
    static DelegateFactory delegateFactory(const std::string& name);
    static WindowFactory windowFactory(const std::string& name);
};

// The main interface file, as read from the bundle's resources. Its JSON form:
//   {"application": {"delegate": "<class>"},
//    "window": {"class": "<class>",
//               "frame": {"x": 0, "y": 0, "width": 0, "height": 0},
//               "styleMask": ["titled", "closable", "miniaturizable", "resizable",
//                             "fullSizeContentView"]}}
struct MainInterface {
    std::string delegateClass;
    std::string windowClass;
    Rect windowFrame;
    StyleMask styleMask = 0;
};

// The Info.plist names it under "NSMainNibFile" without its extension.
inline constexpr const char* kMainInterfaceInfoKey = "NSMainNibFile";
inline constexpr const char* kMainInterfaceFileName = "MainInterface.json";

class MainInterfaceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws MainInterfaceError when the text is not a main interface file.
MainInterface parseMainInterface(std::string_view text);

class Runtime {
public:
    virtual ~Runtime() = default;
    virtual Application& application() = 0;
    // The text of the main interface file; nothing when it cannot be read.
    virtual std::optional<std::string> mainInterfaceData() = 0;
    // Runs the main queue until `stopMainLoop` (the simulated one returns at once:
    // a test drives the clock itself).
    virtual void runMainLoop() = 0;
    virtual void stopMainLoop() = 0;
    // Every message a window of the process receives, once the window has taken
    // it: a platform that shows windows keeps them in step here.
    virtual void windowDidChange(Window& /*window*/, const std::string& /*message*/) {}
};

// Loads the main interface, wakes the window and runs the main loop. Returns 0
// when the loop ends; 1 when the interface file cannot be read, is malformed or
// names an unknown class (the reason goes to the system log).
int NSApplicationMain(int argc, char** argv);

}  // namespace platform::appkit
