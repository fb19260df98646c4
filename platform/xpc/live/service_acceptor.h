#pragma once
// The accepting side of a listener, on the socket thread: takes each client from
// the listening socket with its credentials and keeps its session until the client
// goes. Shutting it down closes the listening socket and every session, as the
// serving process ending would.
//
// A client beyond a session cap (see ServiceLimits) is closed before its session
// begins; the first refusal after sessions were admitted is written to standard
// error, so a flood leaves one line, not one a connection.
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/live/io/io_thread.h"
#include "platform/xpc/live/service_limits.h"
#include "platform/xpc/live/service_session.h"
#include "platform/xpc/live/session_quota.h"
#include "platform/xpc/xpc.h"

namespace platform::xpc {

class ServiceAcceptor : public live::IoThread::Endpoint, public std::enable_shared_from_this<ServiceAcceptor> {
public:
    // `listeningSocket`: a listening descriptor, owned from now on.
    ServiceAcceptor(std::shared_ptr<live::IoThread> io, std::string name, int listeningSocket,
                    Listener::ExportedHandler handler, ServiceSession::Acceptor acceptor, ServiceLimits limits);

    // Socket thread only.
    void start();
    void shutdown() override;

private:
    void acceptNext();
    void accepted(const asio::error_code& error, asio::local::stream_protocol::socket socket);
    void refused(const PeerInfo& peer, SessionQuota::Cap cap);

    // Declared first: the socket thread outlives the sockets below.
    const std::shared_ptr<live::IoThread> io_;
    const std::string name_;
    const Listener::ExportedHandler handler_;
    const ServiceSession::Acceptor acceptor_;
    const ServiceLimits limits_;
    asio::local::stream_protocol::acceptor listening_;
    asio::steady_timer retry_;
    std::set<std::shared_ptr<ServiceSession>> sessions_;
    SessionQuota quota_;
    bool refusing_ = false;  // a refusal was written since the last admission
    bool open_ = true;
};

}  // namespace platform::xpc
