/*
 * Plays the interface's part in memory. attach installs an outlet that records each decoded host
 * call and answers it with an empty success, while call() sends the other way and collects the
 * replies. One mutex guards the recorded calls and the controller pointer.
 */
#include "platform/ui_engine/simulated/simulated_interface.h"

#include <stdexcept>

#include "platform/ui_engine/json_method_codec.h"

namespace platform::ui_engine {

const MethodReply& SimulatedInterface::Answers::only() const {
    // Throws for no answer as well as for several, so a missing reply shows up too.
    if (replies.size() != 1) throw std::logic_error("expected exactly one answer, got " + std::to_string(replies.size()));
    return replies.front();
}

void SimulatedInterface::attach(const std::shared_ptr<ViewController>& controller) {
    controller->engine().setOutlet([this](const std::string& channel, const Bytes& message, BinaryReply reply) {
        // Decoded before the lock is taken; a malformed message throws CodecError and is not
        // recorded.
        ReceivedCall received{channel, JsonMethodCodec::decodeMethodCall(message)};
        {
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(received));
        }
        // Replied after the lock is released, so a callback may call received() without
        // deadlocking.
        if (reply) reply(JsonMethodCodec::encodeReply(SuccessReply{}));
    });
    std::lock_guard lock(mutex_);
    controller_ = controller;
}

std::shared_ptr<ViewController> SimulatedInterface::viewController() const {
    std::lock_guard lock(mutex_);
    return controller_;
}

std::shared_ptr<SimulatedInterface::Answers> SimulatedInterface::call(const std::string& channel,
                                                                      const MethodCall& call) {
    auto controller = viewController();
    if (!controller) throw std::logic_error("no view controller attached");
    // Shared with the reply callback, so an answer that comes after this method has returned still
    // has a place to go.
    auto answers = std::make_shared<Answers>();
    auto mutex = std::make_shared<std::mutex>();
    controller->engine().deliver(channel, JsonMethodCodec::encodeMethodCall(call),
                                 [answers, mutex](const Bytes& reply) {
                                     std::lock_guard lock(*mutex);
                                     answers->replies.push_back(JsonMethodCodec::decodeReply(reply));
                                 });
    return answers;
}

std::vector<SimulatedInterface::ReceivedCall> SimulatedInterface::received() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, which later calls do not change.
    return received_;
}

}  // namespace platform::ui_engine
