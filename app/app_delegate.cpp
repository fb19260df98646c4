#include "app/app_delegate.h"

#include <chrono>

#include "platform/dispatch/dispatch.h"

namespace app {
namespace appkit = platform::appkit;
namespace dispatch = platform::dispatch;

namespace {
// How long termination waits for the helper to turn the tunnel off.
constexpr std::chrono::duration<double> kTerminationWait{5.0};
}  // namespace

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed(appkit::Application& /*app*/) { return false; }

bool AppDelegate::applicationShouldHandleReopen(appkit::Application& /*app*/, bool hasVisibleWindows) {
    if (hasVisibleWindows) return true;
    // A copy: bringing a window forward must not disturb the walk.
    const auto windows = appkit::NSApp().windows();
    for (const auto& window : windows) {
        if (!window->isVisible()) window->setIsVisible(true);
        window->makeKeyAndOrderFront(this);
        appkit::NSApp().activateIgnoringOtherApps(true);
    }
    return true;
}

bool AppDelegate::continueUserActivity(appkit::Application& /*app*/, const appkit::UserActivity& activity,
                                       RestorationHandler /*restorationHandler*/) {
    if (auto url = deepLinks_->urlForUserActivity(activity)) deepLinks_->handleIncomingLink(*url);
    return false;
}

void AppDelegate::applicationWillTerminate(const platform::foundation::Notification& /*notification*/) {
    auto semaphore = dispatch::makeSemaphore(0);
    vpn_->stopForTermination(semaphore);
    // Signalled or timed out, termination goes on.
    (void)semaphore->wait(dispatch::now() + dispatch::seconds(kTerminationWait));
}

}  // namespace app
