#pragma once
// The main loop as GLib's default main context, which the toolkit's windows use:
// the main queue is a GlibMainQueue on it, run by a GMainLoop.
#include <glib.h>

#include <atomic>
#include <memory>

#include "platform/dispatch/live/gtk/glib_main_queue.h"
#include "platform/dispatch/live/main_loop.h"

namespace platform::dispatch {

class GlibMainLoop : public MainLoop {
public:
    GlibMainLoop();
    ~GlibMainLoop() override;

    std::shared_ptr<Queue> queue() override { return queue_; }
    bool run(std::optional<Duration> limit) override;
    void stop() override;
    void close() override { queue_->close(); }

private:
    GMainContext* const context_;
    GMainLoop* const loop_;
    const std::shared_ptr<GlibMainQueue> queue_;
    std::atomic<bool> stopRequested_{false};
};

}  // namespace platform::dispatch
