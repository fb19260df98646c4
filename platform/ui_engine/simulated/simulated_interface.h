#pragma once
// The interface side of the engine, in memory: a test calls the host's channels as
// the interface would (through the JSON method codec) and reads what the host sent
// to the interface.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ui_engine/method_call.h"
#include "platform/ui_engine/method_reply.h"
#include "platform/ui_engine/view_controller.h"

namespace platform::ui_engine {

class SimulatedInterface : public Runtime {
public:
    // Collects the answers to one call; more than one answer is a fault to detect.
    struct Answers {
        std::vector<MethodReply> replies;
        bool answered() const { return !replies.empty(); }
        const MethodReply& only() const;
    };
    struct ReceivedCall {
        std::string channel;
        MethodCall call;
    };

    void attach(const std::shared_ptr<ViewController>& controller) override;

    std::shared_ptr<ViewController> viewController() const;
    std::shared_ptr<Answers> call(const std::string& channel, const MethodCall& call);
    std::vector<ReceivedCall> received() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ViewController> controller_;
    std::vector<ReceivedCall> received_;
};

}  // namespace platform::ui_engine
