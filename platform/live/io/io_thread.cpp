/*
 * Runs one io_context on a background thread and holds weak references to the queues and endpoints
 * to be closed when it stops. One mutex guards the stopped flag and both lists, so a registration
 * or post either precedes the closing task of stop or sees the flag. After posting that task, stop
 * releases the work guard, joins the thread and then stops the readers.
 */
#include "platform/live/io/io_thread.h"

#include <asio/post.hpp>

#include <algorithm>

#include "platform/dispatch/live/live_queue.h"

namespace platform::live {

IoThread::IoThread()
    : context_(std::make_shared<asio::io_context>(1)),  // one thread runs it
      work_(asio::make_work_guard(*context_)),
      thread_([this] { context_->run(); }) {}

IoThread::~IoThread() { stop(); }

void IoThread::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    // Checked and posted under one lock, so an accepted task is queued ahead of the closing task.
    if (stopped_) return;
    asio::post(*context_, std::move(task));
}

std::shared_ptr<dispatch::LiveQueue> IoThread::makeQueue(const std::string& label) {
    auto queue = std::make_shared<dispatch::LiveQueue>(context_, label);
    std::lock_guard lock(mutex_);
    // After a stop the caller still gets a queue, not null, but already closed.
    if (stopped_) {
        queue->close();
        return queue;
    }
    std::erase_if(queues_, [](const auto& q) { return q.expired(); });
    queues_.push_back(queue);
    return queue;
}

void IoThread::track(std::weak_ptr<Endpoint> endpoint) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    std::erase_if(endpoints_, [](const auto& e) { return e.expired(); });
    endpoints_.push_back(std::move(endpoint));
}

void IoThread::stop() {
    std::vector<std::shared_ptr<Endpoint>> endpoints;
    std::vector<std::shared_ptr<dispatch::LiveQueue>> queues;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        for (const auto& e : endpoints_)
            if (auto endpoint = e.lock()) endpoints.push_back(std::move(endpoint));
        endpoints_.clear();
        for (const auto& q : queues_)
            if (auto queue = q.lock()) queues.push_back(std::move(queue));
        queues_.clear();
        // The task owns strong references, so what it closes stays alive until its turn on the
        // thread.
        asio::post(*context_, [endpoints = std::move(endpoints), queues = std::move(queues)] {
            for (const auto& endpoint : endpoints) endpoint->shutdown();
            // Closed queues post nothing more, so nothing in the context holds them
            // once the run has ended.
            for (const auto& queue : queues) queue->close();
        });
    }
    // With every socket closed, the run ends once the aborted operations are done.
    work_.reset();
    if (thread_.joinable()) thread_.join();
    readers_.stop();
}

}  // namespace platform::live
