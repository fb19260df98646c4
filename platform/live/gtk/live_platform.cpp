/*
 * Assembles the platform for the chosen front end and installs it for as long as this object
 * lives. The constructor first settles signals, then lets the front end decide the dispatch, the
 * interface, the foundation and, for a window, the application object, and installs them together
 * at the end. A window launch that finds another instance running gets an interface that does
 * nothing, and handedToFirstInstance passes its work on. Starting and ending the front end act
 * only on the console, which alone has input to read and calls left to answer.
 */
#include "platform/live/gtk/live_platform.h"

#include <signal.h>
#include <unistd.h>

#include <mutex>

#include "platform/appkit/live/gtk/gtk_appkit.h"
#include "platform/appkit/live/live_appkit.h"
#include "platform/dispatch/live/gtk/glib_main_loop.h"
#include "platform/dispatch/live/live_dispatch.h"
#include "platform/foundation/foundation.h"
#include "platform/foundation/live/live_foundation.h"
#include "platform/live/console_foundation.h"
#include "platform/live/console_front_end.h"
#include "platform/live/io/posix_io.h"
#include "platform/network_extension/live/live_network_extension.h"
#include "platform/service_management/live/live_service_management.h"
#include "platform/ui_engine/live/gtk/web_view_engine.h"
#include "platform/ui_engine/view_controller.h"
#include "platform/xpc/live/live_xpc.h"

namespace platform::live {
namespace {
// No front end: the engine runs, and nobody listens.
class HeadlessInterface : public ui_engine::Runtime {
public:
    void attach(const std::shared_ptr<ui_engine::ViewController>&) override {}
};

// The console's lines on standard output, each written whole. A write that fails
// (EPIPE: nobody reads any more) reports the output closed.
class StandardOutputLines {
public:
    bool write(const std::string& line) {
        // Held for the whole write, so lines from different threads cannot mix.
        std::lock_guard lock(mutex_);
        return writeAll(STDOUT_FILENO, line + "\n").complete();
    }

private:
    std::mutex mutex_;
};

// Empty because catching the signal is enough: the failed write reports EPIPE itself, and exec
// sets a caught signal back to its default.
void onBrokenPipe(int) {}

// A write to a pipe nobody reads fails with EPIPE instead of ending the process,
// so that the host quits through its termination. A handler rather than SIG_IGN:
// an ignored signal would stay ignored in the programs the host starts.
void catchBrokenPipe() {
    struct sigaction action {};
    action.sa_handler = onBrokenPipe;
    // Restartable system calls that the signal interrupts carry on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}
}  // namespace

LivePlatform::LivePlatform(LiveOptions options) {
    // Comes before the dispatch and the front end are made: a thread inherits the signal mask of
    // its creator, so threads started later, such as the console's reader, have these signals
    // blocked too.
    appkit::LiveAppKit::blockTerminationSignals();
    catchBrokenPipe();
    auto liveFoundation = std::make_shared<foundation::LiveFoundation>();
    // Starts as the plain live foundation; the console case replaces it with a wrapper, while
    // `liveFoundation` stays at hand for reading the bundle.
    std::shared_ptr<foundation::Runtime> foundationSeam = liveFoundation;
    std::shared_ptr<ui_engine::Runtime> interface;
    std::shared_ptr<appkit::Runtime> appkit;
    switch (options.frontEnd) {
        case FrontEnd::Window: {
            // The main queue is given GLib's main loop, the one GTK's events run on, so queued
            // work and window events share a thread.
            dispatch_ = std::make_shared<dispatch::LiveDispatch>(2, std::make_unique<dispatch::GlibMainLoop>());
            const auto bundle = liveFoundation->mainBundle();
            const std::string name = bundle->infoString("CFBundleName").value_or("Vandrel");
            window_ = std::make_shared<appkit::GtkAppKit>(dispatch_, bundle->bundleIdentifier().value_or("com.vandrel.app"),
                                                          name);
            appkit = window_;
            // Done before the check for a second instance, which leaves the switch early: the
            // links must reach the window object in both cases.
            window_->openOnLaunch(std::move(options.links));
            if (window_->isSecondInstance()) {
                interface = std::make_shared<HeadlessInterface>();  // this launch only hands on
                break;
            }
            auto engine = std::make_shared<ui_engine::WebViewEngine>(ui_engine::WebViewOptions{
                bundle->bundlePath() + "/Contents/Resources/ui", options.automation, name});
            // The same engine goes to the window, which shows its views, and into the platform as
            // its interface.
            window_->showViewsOf(engine);
            interface = engine;
            break;
        }
        case FrontEnd::Console:
            dispatch_ = std::make_shared<dispatch::LiveDispatch>();
            // The callback owns the line writer and its mutex, so both live as long as the front
            // end's output does.
            console_ = std::make_shared<ConsoleFrontEnd>([output = std::make_shared<StandardOutputLines>()](
                                                             const std::string& line) { return output->write(line); });
            foundationSeam = std::make_shared<ConsoleFoundation>(liveFoundation, console_);
            interface = console_;
            break;
        case FrontEnd::Headless:
            dispatch_ = std::make_shared<dispatch::LiveDispatch>();
            interface = std::make_shared<HeadlessInterface>();
            break;
    }
    // Only the window case has set one; the console and headless hosts get the application object
    // without a window.
    if (!appkit) appkit = std::make_shared<appkit::LiveAppKit>(dispatch_);
    // Keeps an installed helper served, as the system's service manager would.
    auto serviceManagement = std::make_shared<service_management::LiveServiceManagement>();
    // Installed last, when every part exists. The service management object is shared with the XPC
    // callback, so helpers are served by the same object the platform exposes.
    previous_ = install(Platform{dispatch_, foundationSeam, interface,
                                 std::make_shared<network_extension::LiveNetworkExtension>(),
                                 std::make_shared<xpc::LiveXpc>([serviceManagement](const std::string& label) {
                                     serviceManagement->serveInstalledHelper(label);
                                 }),
                                 serviceManagement, appkit});
}

bool LivePlatform::handedToFirstInstance() {
    // Console and headless hosts have no window object, so they always carry on as their own
    // instance.
    if (!window_ || !window_->isSecondInstance()) return false;
    window_->forwardToFirstInstance();
    return true;
}

// Puts back the platform that was installed before, so nested instances must be destroyed in the
// reverse order of their creation.
LivePlatform::~LivePlatform() { install(std::move(previous_)); }

void LivePlatform::startFrontEnd() {
    // Requests handled before a controller is attached are refused as not ready, so the interface
    // should be attached before this is called.
    if (console_) console_->start(STDIN_FILENO);
}

void LivePlatform::endFrontEnd() {
    // Call this while standard output can still be written, or the TERMINATED answers are lost.
    if (console_) console_->answerOutstandingCalls();
}

}  // namespace platform::live
