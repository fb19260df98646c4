/*
 * Sets up the window as it is loaded: a new view controller becomes its content, the plug-ins and
 * host channels are registered on that controller, and the base class finishes last.
 */
#include "app/main_window.h"

#include "app/plugin_registrant.h"
#include "platform/ui_engine/view_controller.h"
#include "update/in_app_update.h"

namespace app {
namespace ui = platform::ui_engine;

namespace {
constexpr const char* kVPNRegistrarKey = "com.vandrel.app/vpn";
constexpr const char* kInAppUpdateRegistrarKey = "com.vandrel.app/inAppUpdate";
}  // namespace

void MainWindow::awakeFromNib() {
    auto controller = ui::ViewController::create();
    // Installing the content resizes the window; it keeps the frame it was loaded with.
    const auto loadedFrame = frame();
    setContentViewController(controller);
    setFrame(loadedFrame, true);

    // Needs a window made with both plug-ins, as they are dereferenced here and on the next line.
    PluginRegistrant::registerWithRegistry(*controller, *deepLinks_);
    vpn_->registerWithRegistrar(*controller->registrarForPlugin(kVPNRegistrarKey));
    update::InAppUpdate::registerWithRegistrar(*controller->registrarForPlugin(kInAppUpdateRegistrarKey));

    Window::awakeFromNib();
}

}  // namespace app
