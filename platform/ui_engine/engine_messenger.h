#pragma once
// The engine's messenger: channel handlers for calls from the interface, and an
// outlet through which the host's own calls reach the interface.
#include <map>
#include <mutex>

#include "platform/ui_engine/binary_messenger.h"

namespace platform::ui_engine {

class EngineMessenger : public BinaryMessenger {
public:
    using Outlet = std::function<void(const std::string& channel, const Bytes& message, BinaryReply reply)>;

    void send(const std::string& channel, const Bytes& message, BinaryReply reply = {}) override;
    void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

    // Interface to host. A channel without a handler answers "not implemented".
    void deliver(const std::string& channel, const Bytes& message, BinaryReply reply);
    bool hasHandler(const std::string& channel) const;

    // Where host-to-interface messages go; until set they are dropped.
    void setOutlet(Outlet outlet);

private:
    mutable std::mutex mutex_;
    std::map<std::string, BinaryMessageHandler> handlers_;
    Outlet outlet_;
};

}  // namespace platform::ui_engine
