/*
 * Ties each of the two class names to a factory lambda. The lambdas capture nothing, so they
 * depend on no object's lifetime, and arguments reach the window only when its factory runs.
 */
#include "app/app_classes.h"

#include <memory>

#include "app/app_delegate.h"
#include "app/main_window.h"

namespace app {
namespace appkit = platform::appkit;

void registerAppClasses() {
    appkit::ClassRegistry::registerDelegate(kAppDelegateClassName, [] { return std::make_shared<AppDelegate>(); });
    appkit::ClassRegistry::registerWindow(
        kMainWindowClassName,
        [](appkit::Rect rect, appkit::StyleMask style, appkit::BackingStoreType backing, bool defer) {
            return std::make_shared<MainWindow>(rect, style, backing, defer);
        });
}

}  // namespace app
