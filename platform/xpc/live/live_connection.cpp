/*
 * Forwards its owner's calls to a shared channel and makes the proxies through which messages are
 * sent. The interface name is the one piece of state kept here, under its own mutex. Handlers,
 * replies and errors are passed straight on to the channel.
 */
#include "platform/xpc/live/live_connection.h"

#include "platform/xpc/connection_proxy.h"

namespace platform::xpc {

LiveConnection::LiveConnection(std::shared_ptr<ClientChannel> channel) : channel_(std::move(channel)) {}

// The channel is shared and may outlive this object, so it is told explicitly that its owner has
// gone.
LiveConnection::~LiveConnection() { channel_->abandon(); }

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

void LiveConnection::resume() { channel_->resume(); }

void LiveConnection::invalidate() { channel_->invalidate(); }

std::shared_ptr<RemoteProxy> LiveConnection::remoteObjectProxyWithErrorHandler(ErrorHandler handler) {
    // shared_from_this needs a connection already owned by a shared pointer, as
    // LiveXpc::makeConnection creates it.
    return std::make_shared<ConnectionProxy<LiveConnection>>(shared_from_this(), std::move(handler));
}

bool LiveConnection::conformsTo(const std::string& protocolName) const {
    std::lock_guard lock(mutex_);
    // Before an interface is set nothing conforms, not even an empty protocol name.
    return !interface_.empty() && interface_ == protocolName;
}

void LiveConnection::send(Message message, ReplyHandler reply, ErrorHandler onError) {
    channel_->send(std::move(message), std::move(reply), std::move(onError));
}

}  // namespace platform::xpc
