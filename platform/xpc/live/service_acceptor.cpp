#include "platform/xpc/live/service_acceptor.h"

#include <fcntl.h>

#include <chrono>

#include "platform/xpc/live/peer_credentials.h"

namespace platform::xpc {
namespace {
// After a failed accept (out of descriptors, say), before trying again.
constexpr auto kRetryDelay = std::chrono::milliseconds(100);
}  // namespace

ServiceAcceptor::ServiceAcceptor(std::shared_ptr<live::IoThread> io, std::string name, int listeningSocket,
                                 Listener::ExportedHandler handler, ServiceSession::Acceptor acceptor)
    : io_(std::move(io)),
      name_(std::move(name)),
      handler_(std::move(handler)),
      acceptor_(std::move(acceptor)),
      listening_(io_->context()),
      retry_(io_->context()) {
    listening_.assign(asio::local::stream_protocol(), listeningSocket);
}

void ServiceAcceptor::start() { acceptNext(); }

void ServiceAcceptor::shutdown() {
    open_ = false;
    asio::error_code ignored;
    listening_.close(ignored);
    retry_.cancel();
    for (const auto& session : sessions_) session->close();
    sessions_.clear();
}

void ServiceAcceptor::acceptNext() {
    if (!open_) return;
    listening_.async_accept([self = shared_from_this()](const asio::error_code& error,
                                                        asio::local::stream_protocol::socket socket) {
        self->accepted(error, std::move(socket));
    });
}

void ServiceAcceptor::accepted(const asio::error_code& error, asio::local::stream_protocol::socket socket) {
    if (!open_) return;
    if (error) {
        retry_.expires_after(kRetryDelay);
        retry_.async_wait([self = shared_from_this()](const asio::error_code& cancelled) {
            if (!cancelled) self->acceptNext();
        });
        return;
    }
    acceptNext();
    // Programs this process starts must not keep the client's connection open.
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    const auto peer = peerCredentials(socket.native_handle());
    if (!peer) return;  // the socket closes as it goes
    auto session = std::make_shared<ServiceSession>(
        io_, std::move(socket), io_->makeQueue("xpc.listener." + name_), handler_,
        [weak = weak_from_this()](const std::shared_ptr<ServiceSession>& ended) {
            if (auto self = weak.lock()) self->sessions_.erase(ended);
        });
    sessions_.insert(session);
    session->begin(acceptor_, *peer);
}

}  // namespace platform::xpc
