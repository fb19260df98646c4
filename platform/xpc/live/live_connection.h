#pragma once
// A connection of the live transport, as its owner holds it. The work happens in
// its channel; this object forwards to it and, when its owner lets go, has the
// channel close (requests still waiting get their error handler).
#include <memory>
#include <mutex>
#include <string>

#include "platform/xpc/live/client_channel.h"
#include "platform/xpc/xpc.h"

namespace platform::xpc {

class LiveConnection : public Connection, public std::enable_shared_from_this<LiveConnection> {
public:
    explicit LiveConnection(std::shared_ptr<ClientChannel> channel);
    ~LiveConnection() override;
    LiveConnection(const LiveConnection&) = delete;
    LiveConnection& operator=(const LiveConnection&) = delete;

    void setRemoteObjectInterface(const std::string& protocolName) override;
    void setInvalidationHandler(std::function<void()> handler) override;
    void setInterruptionHandler(std::function<void()> handler) override;
    void resume() override;
    void invalidate() override;
    std::shared_ptr<RemoteProxy> remoteObjectProxyWithErrorHandler(ErrorHandler handler) override;
    std::shared_ptr<dispatch::Queue> queue() const override { return channel_->queue(); }

    bool conformsTo(const std::string& protocolName) const;
    void send(Message message, ReplyHandler reply, ErrorHandler onError);

private:
    const std::shared_ptr<ClientChannel> channel_;

    mutable std::mutex mutex_;
    std::string interface_;
};

}  // namespace platform::xpc
