#include "platform/dispatch/live/gtk/glib_main_loop.h"

#include <algorithm>
#include <chrono>

namespace platform::dispatch {

GlibMainLoop::GlibMainLoop()
    : context_(g_main_context_default()),
      loop_(g_main_loop_new(context_, FALSE)),
      queue_(std::make_shared<GlibMainQueue>(context_, "main")) {}

GlibMainLoop::~GlibMainLoop() {
    queue_->close();
    g_main_loop_unref(loop_);
}

namespace {
gboolean quitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}
}  // namespace

bool GlibMainLoop::run(std::optional<Duration> limit) {
    // A quit that comes before the loop runs is lost; the flag is not. The check
    // runs once the loop runs, so a stop asked for before or meanwhile ends it.
    GSource* stopCheck = g_idle_source_new();
    g_source_set_priority(stopCheck, G_PRIORITY_HIGH);
    g_source_set_callback(
        stopCheck,
        [](gpointer self) {
            auto* loop = static_cast<GlibMainLoop*>(self);
            if (loop->stopRequested_) g_main_loop_quit(loop->loop_);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(stopCheck, context_);
    GSource* timeout = nullptr;
    if (limit) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*limit).count();
        timeout = g_timeout_source_new(static_cast<guint>(std::min<long long>(ms, G_MAXUINT)));
        g_source_set_callback(timeout, quitLoop, loop_, nullptr);
        g_source_attach(timeout, context_);
    }
    g_main_loop_run(loop_);
    for (GSource* source : {stopCheck, timeout}) {
        if (!source) continue;
        g_source_destroy(source);
        g_source_unref(source);
    }
    return stopRequested_.exchange(false);
}

void GlibMainLoop::stop() {
    stopRequested_ = true;
    g_main_loop_quit(loop_);
}

}  // namespace platform::dispatch
