/*
 * Routes messages by channel name: deliver() takes them to a handler, send() to the outlet. Both
 * copy their target under mutex_ and call it after unlocking, so the target may itself send or
 * change handlers; one replaced meanwhile may still receive that call.
 */
#include "platform/ui_engine/engine_messenger.h"

namespace platform::ui_engine {

void EngineMessenger::send(const std::string& channel, const Bytes& message, BinaryReply reply) {
    Outlet outlet;
    {
        std::lock_guard lock(mutex_);
        outlet = outlet_;
    }
    // With no outlet the reply is not called either, so a sender must not wait for it
    // unconditionally.
    if (outlet) outlet(channel, message, std::move(reply));
}

void EngineMessenger::setMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
    std::lock_guard lock(mutex_);
    if (handler) handlers_[channel] = std::move(handler);
    else handlers_.erase(channel);
}

void EngineMessenger::deliver(const std::string& channel, const Bytes& message, BinaryReply reply) {
    BinaryMessageHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (auto it = handlers_.find(channel); it != handlers_.end()) handler = it->second;
    }
    if (handler) handler(message, std::move(reply));
    else if (reply) reply({});
}

bool EngineMessenger::hasHandler(const std::string& channel) const {
    std::lock_guard lock(mutex_);
    return handlers_.count(channel) != 0;
}

void EngineMessenger::setOutlet(Outlet outlet) {
    std::lock_guard lock(mutex_);
    outlet_ = std::move(outlet);
}

}  // namespace platform::ui_engine
