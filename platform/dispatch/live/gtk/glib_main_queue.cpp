#include "platform/dispatch/live/gtk/glib_main_queue.h"

#include <chrono>
#include <climits>

namespace platform::dispatch {

// The source that serves the queue. GLib polls it: `prepare` and `check` say
// whether a task is ready, and how long the context may sleep until one is.
struct GlibMainQueue::Source {
    GSource base;
    GlibMainQueue* queue;  // the source is destroyed before the queue

    static gboolean prepare(GSource* source, gint* timeoutMs) {
        *timeoutMs = -1;
        const auto wait = reinterpret_cast<Source*>(source)->queue->untilNextTask();
        if (!wait) return FALSE;
        if (*wait <= Duration::zero()) return TRUE;
        // Rounded up: a task never runs before its time (`check` looks again).
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
        *timeoutMs = ms > INT_MAX ? INT_MAX : static_cast<gint>(ms);
        return FALSE;
    }

    static gboolean check(GSource* source) {
        const auto wait = reinterpret_cast<Source*>(source)->queue->untilNextTask();
        return wait && *wait <= Duration::zero();
    }

    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        reinterpret_cast<Source*>(source)->queue->runOne();
        return G_SOURCE_CONTINUE;
    }

    static GSourceFuncs funcs;
};

GSourceFuncs GlibMainQueue::Source::funcs = {Source::prepare, Source::check, Source::dispatch, nullptr, nullptr,
                                             nullptr};

GlibMainQueue::GlibMainQueue(GMainContext* context, std::string label)
    : context_(g_main_context_ref(context)),
      label_(std::move(label)),
      source_(g_source_new(&Source::funcs, sizeof(Source))) {
    reinterpret_cast<Source*>(source_)->queue = this;
    g_source_set_name(source_, label_.c_str());
    g_source_attach(source_, context_);
}

GlibMainQueue::~GlibMainQueue() {
    close();
    g_source_unref(source_);
    g_main_context_unref(context_);
}

void GlibMainQueue::async(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;  // `task` is destroyed after the lock is released
        ready_.push_back(std::move(task));
    }
    g_main_context_wakeup(context_);
}

void GlibMainQueue::asyncAfter(Duration delay, Task task) {
    if (delay <= Duration::zero()) return async(std::move(task));
    const TimePoint now = std::chrono::steady_clock::now();
    // A delay past the clock's range means never; it must not wrap into the past.
    const TimePoint due = delay < TimePoint::max() - now ? now + delay : TimePoint::max();
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        delayed_.emplace(Key{due, sequence_++}, std::move(task));
    }
    // The context may be asleep until a later time: it looks again.
    g_main_context_wakeup(context_);
}

void GlibMainQueue::close() {
    std::deque<Task> ready;
    std::map<Key, Task> delayed;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        ready.swap(ready_);
        delayed.swap(delayed_);
    }
    // No callback of a destroyed source runs again.
    g_source_destroy(source_);
    // The dropped tasks die here, outside the lock: their captures may post again.
}

std::optional<Duration> GlibMainQueue::untilNextTask() {
    const TimePoint now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // Tasks that have become due join the ready ones, in due order.
    while (!delayed_.empty() && std::get<0>(delayed_.begin()->first) <= now) {
        ready_.push_back(std::move(delayed_.begin()->second));
        delayed_.erase(delayed_.begin());
    }
    if (!ready_.empty()) return Duration::zero();
    if (delayed_.empty()) return std::nullopt;
    return std::get<0>(delayed_.begin()->first) - now;
}

void GlibMainQueue::runOne() {
    Task task;
    {
        std::lock_guard lock(mutex_);
        if (ready_.empty()) return;
        task = std::move(ready_.front());
        ready_.pop_front();
    }
    task();
}

}  // namespace platform::dispatch
