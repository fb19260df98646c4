#include "platform/xpc/live/live_connection.h"

#include "platform/xpc/connection_proxy.h"

namespace platform::xpc {

LiveConnection::LiveConnection(std::shared_ptr<IoThread> io, std::shared_ptr<ClientChannel> channel)
    : io_(std::move(io)), channel_(std::move(channel)) {}

LiveConnection::~LiveConnection() {
    io_->post([channel = channel_] { channel->abandon(); });
}

void LiveConnection::setRemoteObjectInterface(const std::string& protocolName) {
    std::lock_guard lock(mutex_);
    interface_ = protocolName;
}

void LiveConnection::setInvalidationHandler(std::function<void()> handler) {
    channel_->setInvalidationHandler(std::move(handler));
}

void LiveConnection::setInterruptionHandler(std::function<void()> handler) {
    channel_->setInterruptionHandler(std::move(handler));
}

void LiveConnection::resume() {
    io_->post([channel = channel_] { channel->resume(); });
}

void LiveConnection::invalidate() {
    io_->post([channel = channel_] { channel->invalidate(); });
}

std::shared_ptr<RemoteProxy> LiveConnection::remoteObjectProxyWithErrorHandler(ErrorHandler handler) {
    return std::make_shared<ConnectionProxy<LiveConnection>>(shared_from_this(), std::move(handler));
}

bool LiveConnection::conformsTo(const std::string& protocolName) const {
    std::lock_guard lock(mutex_);
    return !interface_.empty() && interface_ == protocolName;
}

void LiveConnection::send(Message message, ReplyHandler reply, ErrorHandler onError) {
    io_->post([channel = channel_, message = std::move(message), reply = std::move(reply),
               onError = std::move(onError)]() mutable {
        channel->send(std::move(message), std::move(reply), std::move(onError));
    });
}

}  // namespace platform::xpc
