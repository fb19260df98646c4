#pragma once
// The proxy every XPC implementation hands out: it keeps its connection alive and
// sends through it, giving each message that wants a reply the proxy's error handler.
#include <memory>
#include <string>

#include "platform/xpc/xpc.h"

namespace platform::xpc {

// `ConnectionT` offers `conformsTo(name)` and `send(message, reply, errorHandler)`.
template <typename ConnectionT>
class ConnectionProxy : public RemoteProxy {
public:
    ConnectionProxy(std::shared_ptr<ConnectionT> connection, ErrorHandler onError)
        : connection_(std::move(connection)), onError_(std::move(onError)) {}

    bool conformsTo(const std::string& protocolName) const override { return connection_->conformsTo(protocolName); }
    void send(Message message) override { connection_->send(std::move(message), nullptr, nullptr); }
    void send(Message message, ReplyHandler reply) override {
        connection_->send(std::move(message), std::move(reply), onError_);
    }

private:
    std::shared_ptr<ConnectionT> connection_;
    ErrorHandler onError_;
};

}  // namespace platform::xpc
