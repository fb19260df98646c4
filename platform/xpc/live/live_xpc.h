#pragma once
// XPC for real: a Unix-domain stream socket per service, at
// `<system root>/var/run/<machServiceName>.socket`, carrying frames of CBOR (see
// FrameCodec and Envelope). The sockets are served by one background thread that
// this runtime owns. Each connection's queue is a serial queue on that thread, so
// a reply or a request reaches its handler without a hand-off to another thread;
// handlers that may block hand their work to a queue of their own.
//
// A privileged connection reaches only a service whose socket was made to listen
// by the privileged user (VANDREL_PRIVILEGED_UID, root by default), as read when
// the connection is made. A service that a launcher started adopts the launcher's
// listening socket (VANDREL_LISTEN_FD). A privileged connection that finds nothing
// serving the socket asks the service starter, if given, once, then tries again.
//
// Destroying the runtime closes every socket it serves and drops whatever has not
// been delivered yet; connections and listeners still held afterwards are dead.
#include <functional>
#include <memory>
#include <string>

#include "platform/live/io/io_thread.h"
#include "platform/xpc/xpc.h"

namespace platform::xpc {

class LiveXpc : public Runtime {
public:
    // Starts a privileged service whose socket nothing serves (the system's
    // service manager keeping an installed helper loadable); it may block, and
    // runs on a queue of its own.
    using ServiceStarter = std::function<void(const std::string& name)>;

    explicit LiveXpc(ServiceStarter starter = nullptr);
    ~LiveXpc() override;
    LiveXpc(const LiveXpc&) = delete;
    LiveXpc& operator=(const LiveXpc&) = delete;

    std::shared_ptr<Connection> makeConnection(const std::string& machServiceName, ConnectionOptions options) override;
    std::shared_ptr<Listener> makeListener(const std::string& machServiceName) override;

private:
    std::shared_ptr<live::IoThread> io_;
    ServiceStarter starter_;
};

}  // namespace platform::xpc
