#pragma once
// One view controller's interface in a WebKitWebView: the view, its settings and
// policies, and the page bridge that carries the channels. The view is held
// until the page goes; the window it is shown in holds it too.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>

#include "platform/live/page_bridge.h"
#include "platform/ui_engine/view_controller.h"

namespace platform::ui_engine {

class WebViewPage {
public:
    WebViewPage(WebKitWebContext* context, WebKitNetworkSession* session, bool forAutomation,
                const std::shared_ptr<ViewController>& controller);
    ~WebViewPage();
    WebViewPage(const WebViewPage&) = delete;
    WebViewPage& operator=(const WebViewPage&) = delete;

    WebKitWebView* view() const { return view_; }

private:
    static void onScriptMessage(WebKitUserContentManager* manager, JSCValue* value, gpointer page);
    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer page);
    static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer page);
    static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer page);
    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, gpointer);

    void callPage(const char* function, const std::string& text);

    WebKitUserContentManager* content_;
    WebKitWebView* view_;
    std::shared_ptr<live::PageBridge> bridge_;
};

}  // namespace platform::ui_engine
