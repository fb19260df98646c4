#pragma once
// The application delegate: the application outlives its last window, a Dock click
// brings hidden windows back, universal links go to the deep-link plug-in, and in
// helper mode termination gives the helper a bounded time to turn the tunnel off.
#include <memory>
#include <utility>

#include "app/deep_link_plugin.h"
#include "platform/appkit/appkit.h"
#include "vpn_channel/vpn_plugin.h"

namespace app {

class AppDelegate : public platform::appkit::ApplicationDelegate {
public:
    // The application's own VPN handler and deep-link plug-in, the ones its
    // window serves the interface with.
    AppDelegate(std::shared_ptr<vpn_channel::VPNPlugin> vpn, std::shared_ptr<DeepLinkPlugin> deepLinks)
        : vpn_(std::move(vpn)), deepLinks_(std::move(deepLinks)) {}

    bool applicationShouldTerminateAfterLastWindowClosed(platform::appkit::Application& app) override;
    void applicationWillTerminate(const platform::foundation::Notification& notification) override;
    bool applicationShouldHandleReopen(platform::appkit::Application& app, bool hasVisibleWindows) override;
    bool continueUserActivity(platform::appkit::Application& app, const platform::appkit::UserActivity& activity,
                              RestorationHandler restorationHandler) override;

private:
    const std::shared_ptr<vpn_channel::VPNPlugin> vpn_;
    const std::shared_ptr<DeepLinkPlugin> deepLinks_;
};

}  // namespace app
