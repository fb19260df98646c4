#pragma once
// The main window: it hosts the engine's view, which runs the interface, and at
// load time registers the interface's plug-ins and the host's two channels.
#include <memory>
#include <utility>

#include "app/deep_link_plugin.h"
#include "platform/appkit/appkit.h"
#include "vpn_channel/vpn_plugin.h"

namespace app {

class MainWindow : public platform::appkit::Window {
public:
    // `vpn` and `deepLinks` are the application's own, shared with its delegate.
    MainWindow(platform::appkit::Rect contentRect, platform::appkit::StyleMask styleMask,
               platform::appkit::BackingStoreType backing, bool defer, std::shared_ptr<vpn_channel::VPNPlugin> vpn,
               std::shared_ptr<DeepLinkPlugin> deepLinks)
        : Window(contentRect, styleMask, backing, defer), vpn_(std::move(vpn)), deepLinks_(std::move(deepLinks)) {}

    void awakeFromNib() override;

private:
    const std::shared_ptr<vpn_channel::VPNPlugin> vpn_;
    const std::shared_ptr<DeepLinkPlugin> deepLinks_;
};

}  // namespace app
