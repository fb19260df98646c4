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
// - `terminate` calls the delegate's `applicationWillTerminate` and then ends the
//   main loop (the live implementation then ends the process).
// - Windows are logical: they keep their frame, visibility, key state and content.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"

namespace platform::ui_engine { class ViewController; }

namespace platform::appkit {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

using StyleMask = std::uint64_t;
enum class BackingStoreType { Buffered = 2 };

class Window {
public:
    Window(Rect contentRect, StyleMask styleMask, BackingStoreType backing, bool defer);
    virtual ~Window() = default;

    // Sent once the window has been loaded from the main interface file.
    virtual void awakeFromNib();

    Rect frame() const { return frame_; }
    void setFrame(Rect frame, bool display);
    bool isVisible() const { return visible_; }
    void setIsVisible(bool visible) { visible_ = visible; }
    bool isKeyWindow() const { return key_; }
    void makeKeyAndOrderFront(const void* sender);
    // Installing content resizes the window to the content's preferred size.
    void setContentViewController(std::shared_ptr<ui_engine::ViewController> controller);
    const std::shared_ptr<ui_engine::ViewController>& contentViewController() const { return content_; }
    StyleMask styleMask() const { return styleMask_; }
    // Every message the window received, in order, for those who watch it.
    const std::vector<std::string>& history() const { return history_; }

protected:
    void note(std::string event) { history_.push_back(std::move(event)); }

private:
    Rect frame_;
    StyleMask styleMask_;
    bool visible_ = true;
    bool key_ = false;
    std::shared_ptr<ui_engine::ViewController> content_;
    std::vector<std::string> history_;
};

// What a universal link arrives in.
struct UserActivity {
    std::string activityType;
    std::optional<std::string> webpageURL;  // an absolute URL
};

class Application;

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
    // Asks the delegate's last word, then ends the main loop.
    void terminate(const void* sender);
    bool isTerminated() const { return terminated_; }

private:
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
    static void registerDelegate(const std::string& name, DelegateFactory factory);
    static void registerWindow(const std::string& name, WindowFactory factory);
    static DelegateFactory delegateFactory(const std::string& name);
    static WindowFactory windowFactory(const std::string& name);
};

// The main interface file, as read from the bundle's resources.
struct MainInterface {
    std::string delegateClass;
    std::string windowClass;
    Rect windowFrame;
    StyleMask styleMask = 0;
};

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
};

// Loads the main interface, wakes the window and runs the main loop. Returns 0
// when the loop ends; 1 when the interface file cannot be read or names an
// unknown class.
int NSApplicationMain(int argc, char** argv);

}  // namespace platform::appkit
