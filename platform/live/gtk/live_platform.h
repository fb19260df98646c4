#pragma once
// The live platform of the host process, installed for the lifetime of the object,
// with one of three front ends: the window (GTK and a WebKit view, on GLib's main
// loop); the console, the interface's stand-in on standard input and output; or
// none (headless), where what the host sends to the interface is dropped.
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::dispatch { class LiveDispatch; }
namespace platform::appkit { class GtkAppKit; }

namespace platform::live {

class ConsoleFrontEnd;

enum class FrontEnd { Headless, Console, Window };

struct LiveOptions {
    FrontEnd frontEnd = FrontEnd::Headless;
    // The window only: let WebKitWebDriver drive the engine's view.
    bool automation = false;
    // The window only: links this launch was asked to open.
    std::vector<std::string> links;
};

class LivePlatform {
public:
    explicit LivePlatform(LiveOptions options);
    ~LivePlatform();
    LivePlatform(const LivePlatform&) = delete;
    LivePlatform& operator=(const LivePlatform&) = delete;

    // True when another instance of the application runs (window only): this
    // launch has handed its links, or a reopen, to it and should end.
    bool handedToFirstInstance();
    // Starts reading the console, when there is one.
    void startFrontEnd();
    // The application has ended: the console answers the calls still unanswered.
    void endFrontEnd();

private:
    std::shared_ptr<dispatch::LiveDispatch> dispatch_;
    std::shared_ptr<ConsoleFrontEnd> console_;
    std::shared_ptr<appkit::GtkAppKit> window_;
    Platform previous_;
};

}  // namespace platform::live
