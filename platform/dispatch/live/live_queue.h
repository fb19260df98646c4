#pragma once
// A serial queue on an Asio strand. The queue keeps its tasks itself (the strand only
// carries tokens that each run the oldest ready task), so that tasks run in the
// order they were posted whatever thread posted them, and so that a dispatch being
// torn down can drop every task still waiting. Delayed tasks wait behind one
// steady timer armed for the earliest; a task taken back leaves the timer armed for
// the next one, or for the end of time (so that the loop does not wake for it).
// Work in flight holds the queue: a queue dropped by its owner still runs what was
// posted to it. Closing the queue (at teardown) releases those holds.
//
// A task dispatched while the queue is idle runs on the dispatching thread instead
// (a socket's reader, for one): the queue is marked running meanwhile, and a strand
// token that comes up then is put off until that task ends.
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/live/pending_tasks.h"

namespace platform::dispatch {

class LiveQueue : public Queue, public std::enable_shared_from_this<LiveQueue> {
public:
    LiveQueue(std::shared_ptr<asio::io_context> context, std::string label);

    void async(Task task) override;
    // As `async`, but while the queue has nothing running or waiting the task runs
    // before this returns, on the calling thread, whichever it is (the caller must
    // hold no lock the task may take, and the task must not block: the queue is
    // taken meanwhile). For work arriving on a socket's thread; from a task of this
    // queue it is `async`. The task may be move-only: it becomes a Task (copyable,
    // held in a shared holder if need be) only when it has to wait.
    template <typename F>
    void dispatch(F&& task) {
        if (!startHere()) return async(copyable(std::forward<F>(task)));
        const Running running(*this);
        task();
    }
    std::shared_ptr<DelayedTask> asyncAfter(Duration delay, Task task) override;
    const std::string& label() const override { return label_; }

    // Drops every task not yet run; tasks posted afterwards are dropped too. Once
    // the context has run what is left, nothing in it holds the queue any more.
    void close();

private:
    // While a task of this queue runs on this thread; at its end, the turns put
    // off meanwhile are given back.
    class Running {
    public:
        explicit Running(LiveQueue& queue);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        LiveQueue& queue_;
        const LiveQueue* outer_;
    };

    template <typename F>
    static Task copyable(F&& task) {
        using Held = std::decay_t<F>;
        if constexpr (std::is_copy_constructible_v<Held>) return Task(std::forward<F>(task));
        else return [held = std::make_shared<Held>(std::forward<F>(task))] { (*held)(); };
    }

    // True, with the queue marked running, when it is idle and this thread is not
    // in one of its tasks (which would nest).
    bool startHere();
    void post();
    // The three below run on the strand only.
    void runOne();
    void rearm();
    void fire();

    // Declared first so that it outlives the strand and the timer bound to it.
    std::shared_ptr<asio::io_context> context_;
    std::string label_;
    asio::strand<asio::io_context::executor_type> strand_;
    asio::steady_timer timer_;
    std::optional<TimePoint> armedFor_;  // strand only

    PendingTasks tasks_;
};

}  // namespace platform::dispatch
