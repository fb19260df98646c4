#pragma once
// The engine for real, in the window: each view controller's interface runs in a
// WebKitWebView of its own. The page is the bundle's interface (Resources/ui,
// served through the interface's scheme, see interface_resources.h) and talks to
// the host through the page bridge: it posts to the script message handler
// "vandrel", the host calls `window.vandrelBridge.reply` and `.receive`.
//
// The view stays on the interface: a navigation anywhere else is refused, and
// web links (http, https, mailto) open in the user's browser instead. Messages
// are taken only while the view shows the interface. Nothing is kept on disk
// (an ephemeral session, no page storage), there is no context menu and no
// inspector. A web process that ends is replaced by a fresh page.
//
// With automation allowed (the host's --automation), WebKitWebDriver may drive
// the views: they are made for it, and a session that asks for a view gets the
// first one. Nothing else is reachable through it.
//
// Threads: the main thread only (the GLib main loop's).
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <map>
#include <memory>
#include <string>

#include "platform/ui_engine/view_controller.h"

namespace platform::ui_engine {

class WebViewPage;

struct WebViewOptions {
    std::string resourcesPath;  // the bundle's Resources/ui
    bool automation = false;
    std::string applicationName;  // for an automation session
};

class WebViewEngine : public Runtime {
public:
    explicit WebViewEngine(WebViewOptions options);
    ~WebViewEngine() override;
    WebViewEngine(const WebViewEngine&) = delete;
    WebViewEngine& operator=(const WebViewEngine&) = delete;

    // Makes the controller's view and starts loading the interface in it.
    void attach(const std::shared_ptr<ViewController>& controller) override;
    // The view that shows `controller`'s interface; null for one never attached.
    GtkWidget* viewFor(const ViewController& controller) const;

private:
    static void serveResource(WebKitURISchemeRequest* request, gpointer engine);
    static WebKitWebView* viewForAutomation(WebKitAutomationSession* session, gpointer engine);

    const WebViewOptions options_;
    WebKitWebContext* context_;
    WebKitNetworkSession* session_;
    std::map<const ViewController*, std::unique_ptr<WebViewPage>> pages_;
    WebViewPage* firstPage_ = nullptr;  // the one an automation session drives
};

}  // namespace platform::ui_engine
