/*
 * Accepts clients one after another and turns each into a ServiceSession kept in a set until it
 * ends. A client must first yield its credentials and then find room in the quota; its place is
 * given back when its session reports its end. The state here has no lock because it is touched on
 * the socket thread only.
 */
#include "platform/xpc/live/service_acceptor.h"

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "platform/xpc/live/peer_credentials.h"

namespace platform::xpc {
namespace {
// After a failed accept (out of descriptors, say), before trying again.
constexpr auto kRetryDelay = std::chrono::milliseconds(100);
}  // namespace

ServiceAcceptor::ServiceAcceptor(std::shared_ptr<live::IoThread> io, std::string name, int listeningSocket,
                                 Listener::ExportedHandler handler, ServiceSession::Acceptor acceptor,
                                 ServiceLimits limits)
    : io_(std::move(io)),
      name_(std::move(name)),
      handler_(std::move(handler)),
      acceptor_(std::move(acceptor)),
      limits_(limits),
      listening_(io_->context()),
      retry_(io_->context()),
      quota_(limits_) {
    listening_.assign(asio::local::stream_protocol(), listeningSocket);
}

void ServiceAcceptor::start() { acceptNext(); }

void ServiceAcceptor::shutdown() {
    // Cleared first, so an accept or retry callback already queued returns without starting
    // anything new.
    open_ = false;
    asio::error_code ignored;
    listening_.close(ignored);
    retry_.cancel();
    // A session's close drops its ended handler, so nothing erases from sessions_ while this loop
    // walks it.
    for (const auto& session : sessions_) session->close();
    sessions_.clear();
}

void ServiceAcceptor::acceptNext() {
    // Cancelling the retry timer cannot recall a callback that is already queued, so one may still
    // arrive here after shutdown.
    if (!open_) return;
    listening_.async_accept([self = shared_from_this()](const asio::error_code& error,
                                                        asio::local::stream_protocol::socket socket) {
        self->accepted(error, std::move(socket));
    });
}

void ServiceAcceptor::accepted(const asio::error_code& error, asio::local::stream_protocol::socket socket) {
    if (!open_) return;
    if (error) {
        // A lasting error would fail again at once, and without the delay the thread would spin on
        // it.
        retry_.expires_after(kRetryDelay);
        retry_.async_wait([self = shared_from_this()](const asio::error_code& cancelled) {
            if (!cancelled) self->acceptNext();
        });
        return;
    }
    // The next accept is set going before this client is dealt with, so the early returns below do
    // not end the chain.
    acceptNext();
    // Programs this process starts must not keep the client's connection open.
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    const auto peer = peerCredentials(socket.native_handle());
    if (!peer) return;  // the socket closes as it goes
    // Gives the cap that was hit, or nothing when the peer was admitted. A refused socket closes
    // as it goes out of scope.
    if (const auto cap = quota_.admit(*peer)) return refused(*peer, *cap);
    refusing_ = false;
    // The ended callback holds the acceptor weakly, because sessions_ owns the sessions and a
    // strong pointer would make a cycle. It releases the quota only if the session was still in
    // the set, so one session gives back one place.
    auto session = std::make_shared<ServiceSession>(
        io_, std::move(socket), limits_.streamBounds(), io_->makeQueue("xpc.listener." + name_), handler_,
        [weak = weak_from_this(), peer = *peer](const std::shared_ptr<ServiceSession>& ended) {
            auto self = weak.lock();
            if (!self || self->sessions_.erase(ended) == 0) return;
            self->quota_.release(peer);
        });
    // Must come before begin, which may run the acceptor function at once and refuse the client.
    // The ended callback would then find nothing to erase, the quota place would stay taken, and a
    // dead session would be inserted afterwards.
    sessions_.insert(session);
    session->begin(acceptor_, *peer);
}

void ServiceAcceptor::refused(const PeerInfo& peer, SessionQuota::Cap cap) {
    // Sets the flag and tests its old value in one step. With 4 sessions allowed per process, a
    // fifth connection writes the line and a sixth is silent, until an admission of any client
    // clears the flag.
    if (std::exchange(refusing_, true)) return;
    const auto [limit, scope] = [&]() -> std::pair<std::size_t, const char*> {
        switch (cap) {
            case SessionQuota::Cap::Process: return {limits_.maxSessionsPerProcess, "for one process"};
            case SessionQuota::Cap::User: return {limits_.maxSessionsPerUser, "for one user"};
            case SessionQuota::Cap::Total: break;
        }
        return {limits_.maxSessions, "in all"};
    }();
    std::fprintf(stderr, "xpc: %s: refusing connections over %zu sessions %s (first: uid %u, pid %d)\n",
                 name_.c_str(), limit, scope, peer.userIdentifier, peer.processIdentifier);
}

}  // namespace platform::xpc
