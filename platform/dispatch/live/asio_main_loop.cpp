#include "platform/dispatch/live/asio_main_loop.h"

#include "platform/dispatch/live/live_queue.h"

namespace platform::dispatch {

AsioMainLoop::AsioMainLoop()
    : context_(std::make_shared<asio::io_context>()),
      work_(context_->get_executor()),
      queue_(std::make_shared<LiveQueue>(context_, "main")) {}

AsioMainLoop::~AsioMainLoop() = default;

std::shared_ptr<Queue> AsioMainLoop::queue() { return queue_; }

bool AsioMainLoop::run(std::optional<Duration> limit) {
    if (limit) context_->run_for(*limit);
    else context_->run();
    // Ready for the next run; a stop asked for after this point ends that run.
    context_->restart();
    return stopRequested_.exchange(false);
}

void AsioMainLoop::stop() {
    stopRequested_ = true;
    context_->stop();
}

void AsioMainLoop::close() {
    queue_->close();
    work_.reset();
    // Nothing runs the context any more: run what is left of it here, so that every
    // handler (and the queue it holds) is released. A closed queue runs no task.
    context_->restart();
    context_->poll();
}

}  // namespace platform::dispatch
