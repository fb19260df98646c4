#pragma once
// The application object that the process entry makes: it owns the plug-ins that
// serve the interface and the host alike (the one VPN handler and the deep-link
// plug-in) and makes the classes that the main interface file names with them, so
// the window's channels and the delegate use the very same objects.
//
// Make it on the installed platform: the VPN handler settles its mode from the
// bundle there. Constructing connects to nothing and loads no VPN configuration.
// While it lives, AppKit can make "AppDelegate" and "MainWindow"; its end
// withdraws them.
#include <memory>

#include "app/app_delegate.h"
#include "app/deep_link_plugin.h"
#include "app/main_window.h"
#include "platform/appkit/appkit.h"
#include "vpn_channel/vpn_plugin.h"

namespace app {

inline constexpr const char* kAppDelegateClassName = "AppDelegate";
inline constexpr const char* kMainWindowClassName = "MainWindow";

class HostApplication {
public:
    HostApplication();
    ~HostApplication();
    HostApplication(const HostApplication&) = delete;
    HostApplication& operator=(const HostApplication&) = delete;

    std::shared_ptr<AppDelegate> makeDelegate() const;
    std::shared_ptr<MainWindow> makeMainWindow(platform::appkit::Rect contentRect,
                                               platform::appkit::StyleMask styleMask,
                                               platform::appkit::BackingStoreType backing, bool defer) const;

    const std::shared_ptr<vpn_channel::VPNPlugin>& vpnPlugin() const { return vpn_; }
    const std::shared_ptr<DeepLinkPlugin>& deepLinkPlugin() const { return deepLinks_; }

private:
    const std::shared_ptr<vpn_channel::VPNPlugin> vpn_;
    const std::shared_ptr<DeepLinkPlugin> deepLinks_;
};

}  // namespace app
