#pragma once
// Raw messages between the host and the interface, by channel name.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::ui_engine {

using Bytes = std::vector<std::uint8_t>;
// Called once with the encoded reply; an empty reply means "not implemented".
using BinaryReply = std::function<void(const Bytes& reply)>;
using BinaryMessageHandler = std::function<void(const Bytes& message, BinaryReply reply)>;

class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;
    // Host to interface. `reply` may be empty when no answer is wanted.
    virtual void send(const std::string& channel, const Bytes& message, BinaryReply reply = {}) = 0;
    // Interface to host: the handler for one channel (an empty handler removes it).
    virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace platform::ui_engine
