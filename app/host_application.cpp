/*
 * Creates the two shared plug-ins, then registers factories that build the delegate and the window
 * around them. The factories capture this object, so they must be withdrawn before it goes, which
 * the destructor does. Delegates and windows hold shared pointers of their own, so the plug-ins
 * can outlive this object.
 */
#include "app/host_application.h"

namespace app {
namespace appkit = platform::appkit;

HostApplication::HostApplication()
    : vpn_(std::make_shared<vpn_channel::VPNPlugin>()), deepLinks_(std::make_shared<DeepLinkPlugin>()) {
    // The initialiser list has already made both plug-ins, so a factory finds them ready from the
    // moment it is registered.
    appkit::ClassRegistry::registerDelegate(kAppDelegateClassName, [this] { return makeDelegate(); });
    appkit::ClassRegistry::registerWindow(
        kMainWindowClassName,
        [this](appkit::Rect rect, appkit::StyleMask style, appkit::BackingStoreType backing, bool defer) {
            return makeMainWindow(rect, style, backing, defer);
        });
}

HostApplication::~HostApplication() {
    // The factories reach into this object; an empty one reads as an unknown class.
    appkit::ClassRegistry::registerDelegate(kAppDelegateClassName, {});
    appkit::ClassRegistry::registerWindow(kMainWindowClassName, {});
}

std::shared_ptr<AppDelegate> HostApplication::makeDelegate() const {
    return std::make_shared<AppDelegate>(vpn_, deepLinks_);
}

std::shared_ptr<MainWindow> HostApplication::makeMainWindow(appkit::Rect contentRect, appkit::StyleMask styleMask,
                                                            appkit::BackingStoreType backing, bool defer) const {
    return std::make_shared<MainWindow>(contentRect, styleMask, backing, defer, vpn_, deepLinks_);
}

}  // namespace app
