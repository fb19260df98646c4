#pragma once
// The application delegate: the application outlives its last window, a Dock click
// brings hidden windows back, universal links go to the deep-link plug-in, and in
// helper mode termination gives the helper a bounded time to turn the tunnel off.
#include "platform/appkit/appkit.h"

namespace app {

class AppDelegate : public platform::appkit::ApplicationDelegate {
public:
    bool applicationShouldTerminateAfterLastWindowClosed(platform::appkit::Application& app) override;
    void applicationWillTerminate(const platform::foundation::Notification& notification) override;
    bool applicationShouldHandleReopen(platform::appkit::Application& app, bool hasVisibleWindows) override;
    bool continueUserActivity(platform::appkit::Application& app, const platform::appkit::UserActivity& activity,
                              RestorationHandler restorationHandler) override;
};

}  // namespace app
