#pragma once
// AppKit for real, in a window: a GtkApplication, one instance per user under the
// bundle's identifier, and a GtkApplicationWindow for each window, kept in step
// with it (content, size, visibility, order). The main loop is GLib's.
//
// - A second launch reaches the first instance: with no link it is a reopen, with
//   links each one is a universal link (`continueUserActivity`). A first launch
//   with links hands them on the same way once the application runs.
// - Ctrl+Q and the application's "quit" action, like SIGINT, SIGTERM and SIGHUP,
//   terminate through the delegate.
// - Closing a window closes it as `Window::close` does: the application ends only
//   when its delegate says so.
// - GTK cannot place a window: a frame's origin is kept, its size applied.
//
// Threads: the main thread only.
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/live/live_appkit.h"
#include "platform/ui_engine/live/gtk/web_view_engine.h"

namespace platform::appkit {

class GtkAppKit : public LiveAppKit {
public:
    // Registers the application under `applicationId`; GTK is ready once this
    // returns (in the first instance). Windows are titled `title`.
    GtkAppKit(std::shared_ptr<dispatch::LiveDispatch> dispatch, const std::string& applicationId, std::string title);
    ~GtkAppKit() override;

    // True when another instance runs: this launch is only a message to it.
    bool isSecondInstance() const;
    // Hands this launch to the first instance: its links, or a reopen.
    void forwardToFirstInstance();
    // Where the windows' content comes from: the engine's views.
    void showViewsOf(std::shared_ptr<ui_engine::WebViewEngine> engine) { engine_ = std::move(engine); }
    // Links this launch was asked to open: delivered once the application runs,
    // or handed to the first instance.
    void openOnLaunch(std::vector<std::string> links) { launchLinks_ = std::move(links); }

    void runMainLoop() override;
    void windowDidChange(Window& window, const std::string& message) override;

private:
    GtkWindow* shownWindowFor(Window& window);
    void openLinks(const std::vector<std::string>& links);
    static void onActivate(GApplication* application, gpointer self);
    static void onOpen(GApplication* application, GFile** files, gint count, const gchar* hint, gpointer self);
    static gboolean onCloseRequest(GtkWindow* shown, gpointer self);

    std::shared_ptr<ui_engine::WebViewEngine> engine_;
    GtkApplication* gtkApplication_;
    const std::string title_;
    std::map<const Window*, GtkWindow*> shown_;
    std::vector<std::string> launchLinks_;
    bool running_ = false;
};

}  // namespace platform::appkit
