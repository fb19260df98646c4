#pragma once
// The main queue on a GLib main context, for the window, whose toolkit events run
// on the same thread. The queue keeps its tasks itself (as a LiveQueue does). One
// source on the context runs the oldest ready task per dispatch, so toolkit events interleave
// with queue work; it sleeps until the earliest delayed task is due, and a post
// from another thread wakes the context.
//
// Every member may be called from any thread. Closing (at teardown) drops every
// task not yet run, and those posted afterwards, and detaches the source.
#include <glib.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/live/pending_tasks.h"

namespace platform::dispatch {

class GlibMainQueue : public Queue {
public:
    GlibMainQueue(GMainContext* context, std::string label);
    ~GlibMainQueue() override;
    GlibMainQueue(const GlibMainQueue&) = delete;
    GlibMainQueue& operator=(const GlibMainQueue&) = delete;

    void async(Task task) override;
    std::shared_ptr<DelayedTask> asyncAfter(Duration delay, Task task) override;
    const std::string& label() const override { return label_; }

    void close();

private:
    struct Source;

    // For the source, on the context's thread: how long until a task is due
    // (zero: one is ready; nothing: none waits), and the run of one ready task.
    std::optional<Duration> untilNextTask();
    void runOne();

    GMainContext* const context_;
    const std::string label_;
    GSource* source_;

    // Shared with the handles of delayed tasks, which may outlive the queue.
    const std::shared_ptr<PendingTasks> tasks_ = std::make_shared<PendingTasks>();
    std::atomic<bool> closed_{false};
};

}  // namespace platform::dispatch
