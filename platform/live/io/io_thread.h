#pragma once
// The socket thread of a live seam (the XPC transport, the network extension's
// provider links): one Asio io_context run by one background thread. The seam's
// sockets are read here, except a connection's that goes on carrying frames,
// which gets a reader thread of its own (see ThreadedFrameStream, ReaderThreads).
//
// The queues of the transport's connections are serial queues on this same
// thread, and a frame read on a reader runs its handler there while the queue is
// idle: a frame reaches its handler, and a reply made there reaches its socket,
// without waking another thread. Their handlers must not block.
//
// Stopping shuts every tracked endpoint (closing its sockets, dropping what it
// holds) and closes the queues, lets the thread finish the work that closing
// leaves, and joins it, then the socket readers; tasks posted afterwards are
// dropped, so nothing outlives the runtime in Asio.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/live/io/reader_threads.h"

namespace platform::dispatch {
class LiveQueue;
}

namespace platform::live {

class IoThread {
public:
    // What the thread shuts when it stops. `shutdown` runs on the thread.
    class Endpoint {
    public:
        virtual ~Endpoint() = default;
        virtual void shutdown() = 0;
    };

    IoThread();
    ~IoThread();
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    asio::io_context& context() { return *context_; }
    // The seam's sockets read by threads of their own; stopped after the thread.
    ReaderThreads& readers() { return readers_; }

    // A serial queue whose tasks run on the thread.
    std::shared_ptr<dispatch::LiveQueue> makeQueue(const std::string& label);

    // Runs `task` on the thread; dropped once the thread has stopped.
    void post(std::function<void()> task);
    void track(std::weak_ptr<Endpoint> endpoint);
    // Idempotent; must not be called from the thread itself, nor from a reader.
    void stop();

private:
    // Shared with the queues, whose strands and timers live in it.
    const std::shared_ptr<asio::io_context> context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    ReaderThreads readers_;
    std::thread thread_;

    std::mutex mutex_;
    bool stopped_ = false;
    std::vector<std::weak_ptr<Endpoint>> endpoints_;
    std::vector<std::weak_ptr<dispatch::LiveQueue>> queues_;
};

}  // namespace platform::live
