/*
 * Runs an asio context on one thread and shuts down the endpoints registered with it. Endpoints
 * are held weakly, so tracking one does not keep it alive. Once stop has begun, post and track
 * quietly drop what they are given.
 */
#include "platform/xpc/live/io_thread.h"

#include <asio/post.hpp>

#include <algorithm>

namespace platform::xpc {

// Without the work guard, run would return as soon as the context had nothing to do.
IoThread::IoThread() : work_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}

IoThread::~IoThread() { stop(); }

void IoThread::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    asio::post(context_, std::move(task));
}

void IoThread::track(std::weak_ptr<Endpoint> endpoint) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    // Pruned at each registration, so endpoints long gone do not pile up.
    std::erase_if(endpoints_, [](const auto& e) { return e.expired(); });
    endpoints_.push_back(std::move(endpoint));
}

void IoThread::stop() {
    std::vector<std::shared_ptr<Endpoint>> endpoints;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        for (const auto& e : endpoints_)
            if (auto endpoint = e.lock()) endpoints.push_back(std::move(endpoint));
        endpoints_.clear();
        // Posted under the same lock that sets stopped_, so tasks accepted earlier are queued
        // ahead of the shutdown. The strong pointers keep the endpoints alive until it has run.
        asio::post(context_, [endpoints = std::move(endpoints)] {
            for (const auto& endpoint : endpoints) endpoint->shutdown();
        });
    }
    // With every socket closed, the run ends once the aborted operations are done.
    work_.reset();
    // Waits for the thread to finish, so stop must be called from another thread.
    if (thread_.joinable()) thread_.join();
}

}  // namespace platform::xpc
