#pragma once
// The main window: it hosts the engine's view, which runs the interface, and at
// load time registers the interface's plug-ins and the host's two channels.
#include "platform/appkit/appkit.h"

namespace app {

class MainWindow : public platform::appkit::Window {
public:
    MainWindow(platform::appkit::Rect contentRect, platform::appkit::StyleMask styleMask,
               platform::appkit::BackingStoreType backing, bool defer)
        : Window(contentRect, styleMask, backing, defer) {}

    void awakeFromNib() override;
};

}  // namespace app
