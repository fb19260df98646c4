#include "platform/appkit/live/gtk/gtk_appkit.h"

#include <glib-unix.h>
#include <signal.h>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/foundation.h"

namespace platform::appkit {
namespace {
// From the main queue, so that whoever activated the action (a key, the desktop
// shell over the bus) has had its answer before termination blocks.
void quit(GSimpleAction*, GVariant*, gpointer) {
    dispatch::mainQueue()->async([] { NSApp().terminate(nullptr); });
}

gboolean terminateOnSignal(gpointer) {
    NSApp().terminate(nullptr);
    return G_SOURCE_CONTINUE;
}
}  // namespace

GtkAppKit::GtkAppKit(std::shared_ptr<dispatch::LiveDispatch> dispatch, const std::string& applicationId,
                     std::string title)
    : LiveAppKit(std::move(dispatch)),
      gtkApplication_(gtk_application_new(applicationId.c_str(), G_APPLICATION_HANDLES_OPEN)),
      title_(std::move(title)) {
    // The window's class on X11 (WM_CLASS) is the program's name: the desktop
    // matches it to the desktop entry named after the application id.
    g_set_prgname(applicationId.c_str());
    g_signal_connect(gtkApplication_, "activate", G_CALLBACK(onActivate), this);
    g_signal_connect(gtkApplication_, "open", G_CALLBACK(onOpen), this);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(gtkApplication_), nullptr, &error)) {
        // Without the session bus there is no single instance: this one runs alone.
        foundation::systemLog(std::string("[appkit] the application is not registered: ") + error->message);
        g_error_free(error);
    }
    if (isSecondInstance()) return;
    // Hidden windows keep the application running; only termination ends it.
    g_application_hold(G_APPLICATION(gtkApplication_));
    static const GActionEntry kActions[] = {{"quit", quit, nullptr, nullptr, nullptr, {}}};
    g_action_map_add_action_entries(G_ACTION_MAP(gtkApplication_), kActions, 1, nullptr);
    static const char* const kQuitKeys[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(gtkApplication_, "app.quit", kQuitKeys);
    // Threads of the toolkit and the engine do not all keep the terminating signals
    // blocked, so a handler takes them wherever they land, for the main loop.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(signal, terminateOnSignal, nullptr);
}

GtkAppKit::~GtkAppKit() {
    g_signal_handlers_disconnect_by_data(gtkApplication_, this);
    for (auto& [window, shown] : shown_) {
        g_signal_handlers_disconnect_by_data(shown, this);
        gtk_window_destroy(shown);
    }
    g_object_unref(gtkApplication_);
}

bool GtkAppKit::isSecondInstance() const { return g_application_get_is_remote(G_APPLICATION(gtkApplication_)); }

void GtkAppKit::forwardToFirstInstance() {
    auto* application = G_APPLICATION(gtkApplication_);
    if (launchLinks_.empty()) {
        g_application_activate(application);
    } else {
        std::vector<GFile*> files;
        for (const auto& link : launchLinks_) files.push_back(g_file_new_for_uri(link.c_str()));
        g_application_open(application, files.data(), static_cast<gint>(files.size()), "");
        for (auto* file : files) g_object_unref(file);
    }
    // The message is on its way over the bus; it must leave before this process ends.
    if (auto* bus = g_application_get_dbus_connection(application)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void GtkAppKit::runMainLoop() {
    running_ = true;
    for (const auto& window : application().windows()) {
        if (window->isVisible()) gtk_window_present(shownWindowFor(*window));
    }
    if (!launchLinks_.empty()) {
        dispatch::mainQueue()->async([this, links = std::move(launchLinks_)] { openLinks(links); });
    }
    LiveAppKit::runMainLoop();
}

void GtkAppKit::windowDidChange(Window& window, const std::string& message) {
    GtkWindow* shown = shownWindowFor(window);
    if (message == "setContentViewController") {
        const auto& controller = window.contentViewController();
        gtk_window_set_child(shown, controller && engine_ ? engine_->viewFor(*controller) : nullptr);
    }
    if (message == "setContentViewController" || message == "setFrame") {
        gtk_window_set_default_size(shown, static_cast<int>(window.frame().width),
                                    static_cast<int>(window.frame().height));
    }
    if (!running_) return;  // shown once the application runs
    if (message == "makeKeyAndOrderFront") gtk_window_present(shown);
    else if (message == "setIsVisible" || message == "close") gtk_widget_set_visible(GTK_WIDGET(shown), window.isVisible());
}

GtkWindow* GtkAppKit::shownWindowFor(Window& window) {
    auto& shown = shown_[&window];
    if (shown) return shown;
    shown = GTK_WINDOW(gtk_application_window_new(gtkApplication_));
    gtk_window_set_title(shown, title_.c_str());
    const auto style = window.styleMask();
    gtk_window_set_decorated(shown, (style & kWindowStyleMaskTitled) != 0);
    gtk_window_set_deletable(shown, (style & kWindowStyleMaskClosable) != 0);
    gtk_window_set_resizable(shown, (style & kWindowStyleMaskResizable) != 0);
    gtk_window_set_default_size(shown, static_cast<int>(window.frame().width), static_cast<int>(window.frame().height));
    // Closing hides the window through its own close; GTK does not destroy it.
    gtk_window_set_hide_on_close(shown, FALSE);
    g_signal_connect(shown, "close-request", G_CALLBACK(onCloseRequest), this);
    return shown;
}

void GtkAppKit::openLinks(const std::vector<std::string>& links) {
    for (const auto& link : links) {
        NSApp().continueUserActivity(UserActivity{kUserActivityTypeBrowsingWeb, link}, [] {});
    }
}

void GtkAppKit::onActivate(GApplication*, gpointer) { NSApp().reopen(); }

void GtkAppKit::onOpen(GApplication*, GFile** files, gint count, const gchar*, gpointer self) {
    std::vector<std::string> links;
    for (gint i = 0; i < count; ++i) {
        gchar* uri = g_file_get_uri(files[i]);
        if (uri) links.emplace_back(uri);
        g_free(uri);
    }
    static_cast<GtkAppKit*>(self)->openLinks(links);
}

gboolean GtkAppKit::onCloseRequest(GtkWindow* shown, gpointer data) {
    const auto& shownWindows = static_cast<GtkAppKit*>(data)->shown_;
    for (const auto& window : NSApp().windows()) {
        auto it = shownWindows.find(window.get());
        if (it != shownWindows.end() && it->second == shown) window->close();
    }
    return TRUE;  // the logical window decided; its close hid this one
}

}  // namespace platform::appkit
