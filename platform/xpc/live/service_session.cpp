#include "platform/xpc/live/service_session.h"

#include "platform/live/io/frame_codec.h"
#include "platform/xpc/current_peer.h"
#include "platform/xpc/live/envelope.h"
#include "platform/xpc/reply_duty.h"

namespace platform::xpc {

ServiceSession::ServiceSession(std::shared_ptr<live::IoThread> io, live::ThreadedFrameStream::Socket socket,
                               live::ThreadedFrameStream::Bounds bounds, std::shared_ptr<dispatch::LiveQueue> queue,
                               Listener::ExportedHandler handler, EndedHandler ended)
    : io_(std::move(io)),
      stream_(std::make_shared<live::ThreadedFrameStream>(std::move(socket), io_->readers(), bounds)),
      queue_(std::move(queue)),
      handler_(std::move(handler)),
      ended_(std::move(ended)) {}

void ServiceSession::begin(Acceptor acceptor, PeerInfo peer) {
    peer_ = peer;
    // The queue is this thread's: the acceptor runs at once while it is idle, as a
    // new session's queue is, and on this thread either way.
    queue_->dispatch([self = shared_from_this(), acceptor = std::move(acceptor), peer] {
        const bool accepted = !acceptor || acceptor(peer);
        accepted ? self->open() : self->end();
    });
}

void ServiceSession::close() {
    closed_ = true;
    ended_ = nullptr;
    stream_->close();
}

void ServiceSession::open() {
    if (closed_) return;
    // Greeted before any of its requests is answered.
    stream_->write(Envelope::greeting());
    std::weak_ptr<ServiceSession> weak = shared_from_this();
    stream_->start(
        [weak](std::span<const std::uint8_t> body) {
            // A peer that does not keep to the protocol is ended, as one that breaks a frame is.
            auto request = Envelope::readRequest(body);
            if (!request) return false;
            if (auto self = weak.lock()) self->received(std::move(*request));
            return true;
        },
        [weak] {
            if (auto self = weak.lock()) self->gone();
        });
}

void ServiceSession::end() {
    if (closed_) return;
    auto ended = std::move(ended_);
    close();
    if (ended) ended(shared_from_this());
}

void ServiceSession::gone() {
    io_->post([self = shared_from_this()] { self->end(); });
}

void ServiceSession::received(Envelope::Request request) {
    // Closed on the socket thread while this frame was on its way: dropped.
    if (closed_) return;
    ReplyHandler reply;
    if (request.wantsReply) reply = replyHandler(request.id);
    queue_->dispatch([self = shared_from_this(), body = std::move(request.body), reply = std::move(reply)]() mutable {
        const CurrentPeerScope current(self->peer_);
        if (self->handler_) self->handler_(std::move(body), std::move(reply));
    });
}

ReplyHandler ServiceSession::replyHandler(std::uint64_t id) {
    // Written from the replying thread; a stream closed meanwhile drops it.
    const std::weak_ptr<live::ThreadedFrameStream> stream = stream_;
    return ReplyDuty(
        [stream, id](Message body) {
            auto open = stream.lock();
            if (!open) return;
            auto frame = Envelope::reply(id, body);
            if (!frame) frame = Envelope::failure(id, "The reply is too large to send.");
            open->write(*frame);
        },
        [stream, id](const std::string& reason) {
            auto open = stream.lock();
            if (!open) return;
            if (const auto frame = Envelope::failure(id, reason)) open->write(*frame);
        });
}

}  // namespace platform::xpc
