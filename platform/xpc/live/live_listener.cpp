/*
 * Collects a service's settings, then has resume pass copies of them to a ServiceAcceptor that
 * runs on the socket thread. Handlers and limits must therefore be set before resume; later
 * changes do not reach the running acceptor. Invalidating is final: a later resume does nothing.
 */
#include "platform/xpc/live/live_listener.h"

#include <stdexcept>

namespace platform::xpc {

LiveListener::LiveListener(std::shared_ptr<live::IoThread> io, std::string machServiceName)
    : io_(std::move(io)), name_(std::move(machServiceName)) {}

LiveListener::~LiveListener() { invalidate(); }

void LiveListener::setAcceptor(std::function<bool(const PeerInfo&)> shouldAccept) {
    std::lock_guard lock(mutex_);
    acceptor_ = std::move(shouldAccept);
}

void LiveListener::setExportedHandler(ExportedHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void LiveListener::setLimits(const ServiceLimits& limits) {
    std::lock_guard lock(mutex_);
    limits_ = limits;
}

void LiveListener::resume() {
    std::lock_guard lock(mutex_);
    if (invalid_ || accepting_) return;
    const auto path = ServiceSocket::pathFor(name_);
    if (!path) throw std::invalid_argument("not a service name: " + name_);
    // A socket inherited from the launcher comes first; one is bound here only when there is none.
    auto socket = ServiceSocket::adoptInherited(*path);
    if (!socket) socket.emplace(ServiceSocket::bind(*path));
    // The acceptor takes over the descriptor, while the rest of the socket object is kept so that
    // invalidate can remove the file. If anything before this throws, accepting_ stays empty and
    // resume can be called again.
    accepting_ = std::make_shared<ServiceAcceptor>(io_, name_, socket->release(), handler_, acceptor_, limits_);
    socketFile_.emplace(std::move(*socket));
    io_->track(accepting_);
    io_->post([accepting = accepting_] { accepting->start(); });
}

void LiveListener::invalidate() {
    std::lock_guard lock(mutex_);
    if (invalid_) return;
    invalid_ = true;
    // Removed here, not on the socket thread, so that a listener made next for the
    // same name binds after this one's file is gone.
    if (socketFile_) socketFile_->removeFile();
    // The acceptor's state belongs to the socket thread, so its shutdown is posted there, and the
    // task keeps it alive until then.
    if (accepting_) io_->post([accepting = std::move(accepting_)] { accepting->shutdown(); });
}

}  // namespace platform::xpc
