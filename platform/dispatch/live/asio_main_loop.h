#pragma once
// The main loop as an Asio io_context: the main queue is a LiveQueue on it.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <memory>

#include "platform/dispatch/live/main_loop.h"

namespace platform::dispatch {

class LiveQueue;

class AsioMainLoop : public MainLoop {
public:
    AsioMainLoop();
    ~AsioMainLoop() override;

    std::shared_ptr<Queue> queue() override;
    bool run(std::optional<Duration> limit) override;
    void stop() override;
    void close() override;

private:
    using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

    std::shared_ptr<asio::io_context> context_;
    WorkGuard work_;
    std::shared_ptr<LiveQueue> queue_;
    std::atomic<bool> stopRequested_{false};
};

}  // namespace platform::dispatch
