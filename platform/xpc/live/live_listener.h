#pragma once
// The serving side of a named service on the live transport. `resume` takes the
// service's socket (inherited from the launcher, or bound here; see ServiceSocket)
// and starts accepting; it throws std::system_error when the socket cannot be had,
// and std::invalid_argument for a name that cannot be a service.
//
// Its clients are held to `ServiceLimits`, the defaults unless `setLimits` (before
// `resume`) says otherwise.
//
// `invalidate` (and letting go of the listener) ends the service as its process
// ending would: the socket file it bound is removed and every client connection
// is closed, so their owners see an interruption.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/live/io/io_thread.h"
#include "platform/xpc/live/service_acceptor.h"
#include "platform/xpc/live/service_limits.h"
#include "platform/xpc/live/service_socket.h"
#include "platform/xpc/xpc.h"

namespace platform::xpc {

class LiveListener : public Listener {
public:
    LiveListener(std::shared_ptr<live::IoThread> io, std::string machServiceName);
    ~LiveListener() override;
    LiveListener(const LiveListener&) = delete;
    LiveListener& operator=(const LiveListener&) = delete;

    void setAcceptor(std::function<bool(const PeerInfo&)> shouldAccept) override;
    void setExportedHandler(ExportedHandler handler) override;
    void setLimits(const ServiceLimits& limits);
    void resume() override;
    void invalidate() override;

private:
    const std::shared_ptr<live::IoThread> io_;
    const std::string name_;

    std::mutex mutex_;
    std::function<bool(const PeerInfo&)> acceptor_;
    ExportedHandler handler_;
    ServiceLimits limits_;
    bool invalid_ = false;
    std::optional<ServiceSocket> socketFile_;  // the socket's file, once bound or adopted
    std::shared_ptr<ServiceAcceptor> accepting_;
};

}  // namespace platform::xpc
