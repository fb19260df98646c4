#include "platform/dispatch/live/live_dispatch.h"

#include <algorithm>
#include <chrono>

#include "platform/dispatch/live/asio_main_loop.h"
#include "platform/dispatch/live/live_queue.h"
#include "platform/dispatch/live/live_semaphore.h"

namespace platform::dispatch {

LiveDispatch::LiveDispatch(std::size_t backgroundThreads, std::unique_ptr<MainLoop> mainLoop)
    : mainLoop_(mainLoop ? std::move(mainLoop) : std::make_unique<AsioMainLoop>()),
      background_(std::make_shared<asio::io_context>()),
      backgroundWork_(background_->get_executor()) {
    const std::size_t count = std::max<std::size_t>(backgroundThreads, 1);
    for (std::size_t i = 0; i < count; ++i) {
        // Each thread holds the context, so it stays valid even for a thread that
        // the destructor, run on that very thread, had to leave running.
        threads_.emplace_back([context = background_] { context->run(); });
    }
}

LiveDispatch::~LiveDispatch() {
    backgroundWork_.reset();
    background_->stop();
    bool onOwnThread = false;
    for (auto& thread : threads_) {
        if (thread.get_id() == std::this_thread::get_id()) {
            onOwnThread = true;
            thread.detach();
        } else {
            thread.join();
        }
    }
    std::vector<std::weak_ptr<LiveQueue>> queues;
    {
        std::lock_guard lock(mutex_);
        queues.swap(serialQueues_);
    }
    for (auto& weak : queues) {
        if (auto queue = weak.lock()) queue->close();
    }
    mainLoop_->close();
    if (onOwnThread) return;  // cannot drain a context from inside it; what it holds stays
    // Nothing runs the context any more: run what is left of it here, so that every
    // handler (and the queue it holds) is released. Closed queues run no task.
    background_->restart();
    background_->poll();
}

std::shared_ptr<Queue> LiveDispatch::mainQueue() { return mainLoop_->queue(); }

std::shared_ptr<Queue> LiveDispatch::makeSerialQueue(const std::string& label) {
    auto queue = std::make_shared<LiveQueue>(background_, label);
    std::lock_guard lock(mutex_);
    std::erase_if(serialQueues_, [](const auto& weak) { return weak.expired(); });
    serialQueues_.push_back(queue);
    return queue;
}

std::shared_ptr<Semaphore> LiveDispatch::makeSemaphore(long initialValue) {
    return std::make_shared<LiveSemaphore>(initialValue);
}

TimePoint LiveDispatch::now() const { return std::chrono::steady_clock::now(); }

void LiveDispatch::runMainLoop() { mainLoop_->run(std::nullopt); }

bool LiveDispatch::runMainLoopFor(Duration limit) { return mainLoop_->run(limit); }

void LiveDispatch::stopMainLoop() { mainLoop_->stop(); }

}  // namespace platform::dispatch
