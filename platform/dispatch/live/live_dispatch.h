#pragma once
// Dispatch for real: the main queue is run by the main thread through its main loop
// (`runMainLoop` until `stopMainLoop`): an Asio io_context unless another loop is
// given (the window's GLib loop); every other queue is a strand on an io_context
// served by a small pool of background threads. Time is the steady clock.
//
// The dispatch must outlive any run of its main loop, and is destroyed while the
// main loop is not running, never from one of its own tasks. When it is destroyed,
// the background threads are joined and every task not yet run, on any of its
// queues, is dropped unrun; queues still held elsewhere drop what is posted to them.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/live/main_loop.h"

namespace platform::dispatch {

class LiveQueue;

class LiveDispatch : public Runtime {
public:
    // Without a main loop, the main queue runs on an Asio io_context.
    explicit LiveDispatch(std::size_t backgroundThreads = 2, std::unique_ptr<MainLoop> mainLoop = nullptr);
    ~LiveDispatch() override;
    LiveDispatch(const LiveDispatch&) = delete;
    LiveDispatch& operator=(const LiveDispatch&) = delete;

    std::shared_ptr<Queue> mainQueue() override;
    std::shared_ptr<Queue> makeSerialQueue(const std::string& label) override;
    std::shared_ptr<Semaphore> makeSemaphore(long initialValue) override;
    TimePoint now() const override;

    // Runs main-queue work on the calling thread, which becomes the main thread,
    // until `stopMainLoop` is called (a stop asked for before the run ends it at once).
    void runMainLoop();
    // The same, for at most `limit`: true when it was stopped, false when time ran out.
    bool runMainLoopFor(Duration limit);
    // May be called from any thread, including from a main-queue task.
    void stopMainLoop();

private:
    using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

    std::unique_ptr<MainLoop> mainLoop_;
    std::shared_ptr<asio::io_context> background_;
    WorkGuard backgroundWork_;
    std::vector<std::thread> threads_;

    std::mutex mutex_;
    std::vector<std::weak_ptr<LiveQueue>> serialQueues_;
};

}  // namespace platform::dispatch
