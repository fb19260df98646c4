/*
 * Settles the race between a call's completion and its time-out: the atomic claim picks the
 * winner, and the mutex guards only the handover of the delayed task.
 */
#include "channel/request.h"

namespace channel {

bool Request::claim() {
    if (!answered_.take()) return false;
    std::shared_ptr<platform::dispatch::DelayedTask> timeout;
    {
        std::lock_guard lock(timeoutMutex_);
        // Taken out under the lock but cancelled after it, so the queue is never called with the
        // mutex held.
        timeout.swap(timeout_);
    }
    if (timeout) timeout->cancel();  // harmless when the time-out is the claimant
    return true;
}

// A completion may claim before the time-out is kept: then it is taken back here.
void Request::keepTimeout(std::shared_ptr<platform::dispatch::DelayedTask> timeout) {
    {
        std::lock_guard lock(timeoutMutex_);
        // Checked under the mutex: claim() marks the call before locking, so either the mark is
        // seen here or claim() finds the stored task.
        if (!answered_.taken()) {
            timeout_ = std::move(timeout);
            return;
        }
    }
    timeout->cancel();
}

void Request::armTimeout(const std::shared_ptr<Request>& request, std::chrono::seconds delay,
                         platform::ui_engine::Value value) {
    // The closure shares ownership of the request, keeping it alive until the task runs or is
    // dropped.
    request->keepTimeout(platform::dispatch::mainQueue()->asyncAfter(
        delay, [request, value = std::move(value)] { request->answer(value); }));
}

void Request::armTimeout(const std::shared_ptr<Request>& request, std::chrono::seconds delay,
                         std::function<void(platform::ui_engine::MethodResult&)> onTimeout) {
    request->keepTimeout(platform::dispatch::mainQueue()->asyncAfter(delay, [request, onTimeout = std::move(onTimeout)] {
        // Claims first, so a late time-out never runs the callback.
        if (request->claim()) onTimeout(request->result());
    }));
}

}  // namespace channel
