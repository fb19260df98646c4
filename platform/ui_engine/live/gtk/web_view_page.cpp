/*
 * Runs the interface in one web view and ties that view's signals to a page bridge. Messages
 * posted by the page pass onScriptMessage to the bridge, and what the bridge sends goes through
 * callPage into the page's own functions. Load events tell the bridge when the interface is there
 * and when it is gone, while the policy handler keeps the view from navigating elsewhere. The
 * constructor connects the handlers and attaches the controller before it starts the first load,
 * so no early event or message is missed.
 */
#include "platform/ui_engine/live/gtk/web_view_page.h"

#include <string_view>

#include "platform/live/interface_resources.h"

namespace platform::ui_engine {
namespace {
// The name also appears as the detail of the signal connected in the constructor; the two must
// stay the same or posted messages reach no handler.
constexpr const char* kMessageHandler = "vandrel";
// The page's own functions, called with arguments rather than with text pasted
// into a script, so that nothing an answer carries can become code.
constexpr const char* kCallPageFunction =
    "const bridge = window.vandrelBridge;"
    "if (bridge && typeof bridge[name] === 'function') bridge[name](text);";

// The caller owns the returned settings. The closing nullptr ends the property list.
WebKitSettings* interfaceSettings() {
    return webkit_settings_new_with_settings("enable-developer-extras", FALSE,               //
                                             "enable-html5-local-storage", FALSE,            //
                                             "enable-html5-database", FALSE,                 //
                                             "javascript-can-open-windows-automatically", FALSE,  //
                                             "allow-modal-dialogs", FALSE,                   //
                                             "enable-webgl", FALSE,                          //
                                             "enable-back-forward-navigation-gestures", FALSE,  //
                                             nullptr);
}

// Gives an empty text while the view has no URI. The result points into the view's own string, so
// use it at once and do not store it.
std::string_view uriOf(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri ? uri : "";
}

// Web links leave for the user's browser; nothing else is handed on.
void openOutside(const char* uri) {
    // The prefixes are compared exactly and in lower case; a null URI becomes an empty text and
    // matches none of them.
    const std::string_view text = uri ? uri : "";
    if (text.starts_with("https://") || text.starts_with("http://") || text.starts_with("mailto:"))
        g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
}
}  // namespace

WebViewPage::WebViewPage(WebKitWebContext* context, WebKitNetworkSession* session, bool forAutomation,
                         const std::shared_ptr<ViewController>& controller)
    : content_(webkit_user_content_manager_new()),
      bridge_(std::make_shared<live::PageBridge>(
          [this](const char* function, const std::string& text) { callPage(function, text); })) {
    WebKitSettings* settings = interfaceSettings();
    // A new widget starts with a floating reference. Sinking it makes that reference this page's
    // own, which the destructor gives back whether or not a window holds the view too.
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW,                    //
                                                           "web-context", context,                 //
                                                           "network-session", session,             //
                                                           "user-content-manager", content_,       //
                                                           "settings", settings,                   //
                                                           "is-controlled-by-automation", forAutomation,  //
                                                           nullptr)));
    g_object_unref(settings);
    webkit_user_content_manager_register_script_message_handler(content_, kMessageHandler, nullptr);
    g_signal_connect(content_, "script-message-received::vandrel", G_CALLBACK(onScriptMessage), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    // Connected without the page as data, so the destructor's disconnect by data leaves it in
    // place. That is fine because the handler uses no page state, even if a window keeps the view
    // longer.
    g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), nullptr);

    // callPage needs view_, which is set only in this body, so the controller is attached after
    // the view has been made.
    bridge_->attach(controller);
    webkit_web_view_load_uri(view_, live::kInterfaceStartURI);
}

WebViewPage::~WebViewPage() {
    // The bridge hears of the closing first. The handlers must then be disconnected before the
    // references are dropped, since a window may keep the view alive and its signals would
    // otherwise arrive with a destroyed page.
    bridge_->pageClosed();
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
    g_object_unref(content_);
}

// Packs both strings into a dictionary whose keys become the variables `name` and `text` in the
// script: function "reply" with text "[true]" runs bridge.reply("[true]"). The call is
// asynchronous and has no callback, so a page without the bridge simply drops the text. The
// builder's result is floating and is taken over by the call.
void WebViewPage::callPage(const char* function, const std::string& text) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(function));
    g_variant_builder_add(&arguments, "{sv}", "text", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(view_, kCallPageFunction, -1, g_variant_builder_end(&arguments),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebViewPage::onScriptMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* page = static_cast<WebViewPage*>(data);
    // Only the interface itself may call the host.
    if (!live::isInterfaceURI(uriOf(page->view_))) return;
    // The posted value is turned into JSON text whatever its type, so a posted string arrives in
    // quotes. A value with no JSON form gives null, which is passed on as an empty text.
    gchar* json = jsc_value_to_json(value, 0);
    page->bridge_->handlePosted(json ? json : "");
    g_free(json);
}

void WebViewPage::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // One load emits several events. At the commit the view's URI is that of the document now
    // arriving, so it can be judged here.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* page = static_cast<WebViewPage*>(data);
    if (live::isInterfaceURI(uriOf(view))) page->bridge_->pageLoaded();
    else page->bridge_->pageClosed();
}

gboolean WebViewPage::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
    // FALSE leaves the response to WebKit's default handling. This return must stay ahead of the
    // cast below, which holds for navigation and new-window decisions but not for response ones.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // what was allowed to load
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only a navigation within the view is let through; a request for a new window falls to the
    // refusal below even when it names the interface.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && live::isInterfaceURI(uri ? uri : "")) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // A link the person followed; a page's own redirects go nowhere.
    if (webkit_navigation_action_is_user_gesture(action)) openOutside(uri);
    return TRUE;
}

void WebViewPage::onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    // Closed before reloading, so the bridge does not take the dead page for a live one; the
    // commit of the new load reports the page as loaded again.
    static_cast<WebViewPage*>(data)->bridge_->pageClosed();
    webkit_web_view_load_uri(view, live::kInterfaceStartURI);
}

// TRUE tells WebKit the signal is handled, so no menu is shown.
gboolean WebViewPage::onContextMenu(WebKitWebView*, WebKitContextMenu*, gpointer) { return TRUE; }

}  // namespace platform::ui_engine
