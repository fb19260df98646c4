#pragma once
// What runs the live dispatch's main queue. The thread that runs the loop is the
// main thread. Two kinds: an Asio io_context (headless, console, the peers) and the
// GLib main loop (the window, whose toolkit events share the thread).
#include <memory>
#include <optional>

#include "platform/dispatch/dispatch.h"

namespace platform::dispatch {

class MainLoop {
public:
    virtual ~MainLoop() = default;

    virtual std::shared_ptr<Queue> queue() = 0;
    // Runs main-queue work on the calling thread until `stop`, or until `limit` has
    // passed when one is given. True when it was stopped. A stop asked for while no
    // run is going on ends the next run at once, and only that one.
    virtual bool run(std::optional<Duration> limit) = 0;
    // Any thread, including a main-queue task.
    virtual void stop() = 0;
    // Teardown, with no run going on: drops every task not yet run, and whatever
    // is posted afterwards.
    virtual void close() = 0;
};

}  // namespace platform::dispatch
