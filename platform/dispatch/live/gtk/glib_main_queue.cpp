#include "platform/dispatch/live/gtk/glib_main_queue.h"

#include <chrono>
#include <climits>

#include "platform/dispatch/guarded_task.h"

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
    if (tasks_->addReady(std::move(task))) g_main_context_wakeup(context_);
}

std::shared_ptr<DelayedTask> GlibMainQueue::asyncAfter(Duration delay, Task task) {
    auto handle = std::make_shared<GuardedTask>();
    if (delay <= Duration::zero()) {
        async(handle->guard(std::move(task)));
        return handle;
    }
    const auto added = tasks_->addDelayed(PendingTasks::dueAfter(delay), handle->guard(std::move(task)));
    if (!added) return handle;
    // The context sleeps until the earliest task: a new earliest, or the earliest
    // taken back, has it look again.
    handle->setRemoval([tasks = tasks_, context = std::shared_ptr<GMainContext>(g_main_context_ref(context_),
                                                                                 g_main_context_unref),
                        key = added->key] {
        if (tasks->removeDelayed(key)) g_main_context_wakeup(context.get());
    });
    if (added->earliest) g_main_context_wakeup(context_);
    return handle;
}

void GlibMainQueue::close() {
    if (closed_.exchange(true)) return;
    tasks_->close();
    // No callback of a destroyed source runs again.
    g_source_destroy(source_);
}

std::optional<Duration> GlibMainQueue::untilNextTask() {
    const TimePoint now = std::chrono::steady_clock::now();
    tasks_->promoteDue(now);
    if (tasks_->hasReady()) return Duration::zero();
    const auto earliest = tasks_->earliestDelayed();
    if (!earliest) return std::nullopt;
    return *earliest - now;
}

void GlibMainQueue::runOne() {
    if (auto task = tasks_->takeReady()) (*task)();
}

}  // namespace platform::dispatch
