#pragma once
// The record of one routed call: its result, and one atomic claim shared by the
// completion and the time-out. Only the winner of `claim()` answers, and only the
// winner performs the effects tied to the answer. A claim taken by the completion
// takes the time-out back, so an answered call leaves nothing to wake the queue.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/claim.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui_engine/method_result.h"

namespace channel {

class Request {
public:
    explicit Request(std::unique_ptr<platform::ui_engine::MethodResult> result) : result_(std::move(result)) {}

    static std::shared_ptr<Request> make(std::unique_ptr<platform::ui_engine::MethodResult> result) {
        return std::make_shared<Request>(std::move(result));
    }

    // True exactly once, for the first caller.
    [[nodiscard]] bool claim();
    bool answered() const { return answered_.taken(); }

    // Answers once: does nothing when the call was claimed already.
    void answer(platform::ui_engine::Value value = {}) {
        if (claim()) result_->success(std::move(value));
    }
    void answerError(std::string code, std::string message,
                     std::optional<platform::ui_engine::Value> details = std::nullopt) {
        if (claim()) result_->error(std::move(code), std::move(message), std::move(details));
    }
    void answerNotImplemented() {
        if (claim()) result_->notImplemented();
    }
    // For the winner of `claim()` only.
    platform::ui_engine::MethodResult& result() { return *result_; }

    // Answers `value` on the main queue after `delay`, unless answered by then.
    static void armTimeout(const std::shared_ptr<Request>& request, std::chrono::seconds delay,
                           platform::ui_engine::Value value = {});
    // Runs `onTimeout` on the main queue after `delay` if it wins the claim.
    static void armTimeout(const std::shared_ptr<Request>& request, std::chrono::seconds delay,
                           std::function<void(platform::ui_engine::MethodResult&)> onTimeout);

private:
    void keepTimeout(std::shared_ptr<platform::dispatch::DelayedTask> timeout);

    std::unique_ptr<platform::ui_engine::MethodResult> result_;
    platform::Claim answered_;
    std::mutex timeoutMutex_;
    std::shared_ptr<platform::dispatch::DelayedTask> timeout_;
};

}  // namespace channel
