#include "platform/xpc/live/client_channel.h"

#include <fcntl.h>

#include <utility>

#include "platform/live/io/frame_codec.h"
#include "platform/xpc/live/envelope.h"
#include "platform/xpc/live/peer_credentials.h"

namespace platform::xpc {

static_assert(live::FrameCodec::kMaxFrameBytes == kMaxMessageBytes, "a frame carries one message");

ClientChannel::ClientChannel(std::shared_ptr<live::IoThread> io, std::string name,
                             std::optional<std::string> socketPath, std::optional<std::uint32_t> requiredPeerUser,
                             std::shared_ptr<dispatch::LiveQueue> queue, ServiceStarter starter)
    : io_(std::move(io)),
      name_(std::move(name)),
      socketPath_(std::move(socketPath)),
      requiredPeerUser_(requiredPeerUser),
      queue_(std::move(queue)),
      starter_(std::move(starter)) {}

void ClientChannel::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(handlersMutex_);
    if (!handlersClosed_) invalidation_.swap(handler);
}

void ClientChannel::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard lock(handlersMutex_);
    if (!handlersClosed_) interruption_.swap(handler);
}

void ClientChannel::resume() {
    std::lock_guard lock(mutex_);
    if (resumed_) return;
    resumed_ = true;
    if (state_ == State::Idle && !outgoing_.empty()) connect();
}

void ClientChannel::send(Message message, ReplyHandler reply, ErrorHandler onError) {
    // Encoded before the lock is taken: ids need not reach the wire in order.
    const auto id = ++lastId_;
    const auto frame = Envelope::request(id, static_cast<bool>(reply), message);
    std::lock_guard lock(mutex_);
    if (state_ == State::Invalid || !frame) {
        if (reply && onError) {
            auto e = !frame ? foundation::Error(kErrorDomain, MessageTooLarge, "The message is too large to send.")
                            : error(Invalid);
            queue_->async([onError = std::move(onError), e = std::move(e)] { onError(e); });
        }
        return;
    }
    if (reply) pending_.emplace(id, Pending{std::move(reply), std::move(onError)});
    if (state_ == State::Ready) {
        stream_->write(*frame);
        return;
    }
    outgoing_.emplace_back(frame->begin(), frame->end());
    if (state_ == State::Greeting) stream_->write(outgoing_.back());
    if (resumed_ && state_ == State::Idle) connect();
}

void ClientChannel::invalidate() {
    std::lock_guard lock(mutex_);
    becomeInvalid();
}

void ClientChannel::abandon() {
    std::lock_guard lock(mutex_);
    endForGood(false);
}

void ClientChannel::shutdown() {
    // Dropped once the lock is released: what they hold may be the last hold on
    // this channel's connection, whose end takes the lock.
    std::map<std::uint64_t, Pending> pending;
    std::function<void()> invalidation;
    std::function<void()> interruption;
    std::lock_guard lock(mutex_);
    state_ = State::Invalid;
    closeSocket();
    outgoing_.clear();
    pending.swap(pending_);
    std::lock_guard handlersLock(handlersMutex_);
    handlersClosed_ = true;
    invalidation.swap(invalidation_);
    interruption.swap(interruption_);
}

void ClientChannel::connect() {
    state_ = State::Connecting;
    openSocket();
}

void ClientChannel::openSocket() {
    if (!socketPath_) return becomeInvalid();
    asio::local::stream_protocol::endpoint endpoint;
    try {
        endpoint = asio::local::stream_protocol::endpoint(*socketPath_);
    } catch (const std::system_error&) {  // a path too long for a socket address
        return becomeInvalid();
    }
    auto socket = std::make_shared<live::FrameStream::Socket>(io_->context());
    asio::error_code opened;
    socket->open(asio::local::stream_protocol(), opened);
    if (opened) return becomeInvalid();
    // Programs this process starts must not keep the connection open.
    ::fcntl(socket->native_handle(), F_SETFD, FD_CLOEXEC);
    connecting_ = socket;
    // A local socket connects or fails at once, here; only when the service's
    // backlog is full does the socket thread wait for room.
    asio::error_code result;
    socket->native_non_blocking(true, result);
    if (!result && ::connect(socket->native_handle(), endpoint.data(), endpoint.size()) != 0)
        result = asio::error_code(errno, asio::error::get_system_category());
    if (result != asio::error::would_block && result != asio::error::in_progress) return connected(result);
    socket->async_connect(endpoint, [self = shared_from_this(), socket](const asio::error_code& error) {
        std::lock_guard lock(self->mutex_);
        if (socket != self->connecting_) return;  // closed meanwhile
        self->connected(error);
    });
}

bool ClientChannel::startService() {
    if (!starter_ || startTried_) return false;
    startTried_ = true;
    // Still connecting: the socket is tried again once the starter has tried.
    state_ = State::Connecting;
    starter_(name_, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->io_->post([self] {
            std::lock_guard lock(self->mutex_);
            if (self->state_ == State::Connecting && !self->connecting_) self->openSocket();
        });
    });
    return true;
}

void ClientChannel::connected(const asio::error_code& result) {
    auto socket = std::move(connecting_);
    const bool nothingServes = result == asio::error::connection_refused || result == asio::error::not_found ||
                               result == std::errc::no_such_file_or_directory;
    if (nothingServes && startService()) return;
    if (result) return becomeInvalid();
    if (requiredPeerUser_) {
        const auto peer = peerCredentials(socket->native_handle());
        if (!peer || peer->userIdentifier != *requiredPeerUser_) {
            asio::error_code ignored;
            socket->close(ignored);
            return becomeInvalid();
        }
    }
    state_ = State::Greeting;
    stream_ = std::make_shared<live::ThreadedFrameStream>(std::move(*socket), io_->readers());
    // Sent before the greeting, which takes a round trip, and kept until it comes;
    // and before the reader starts, so that waking it holds none of them up.
    for (const auto& frame : outgoing_) stream_->write(frame);
    std::weak_ptr<ClientChannel> weak = shared_from_this();
    const auto* stream = stream_.get();
    stream_->start(
        [weak, stream](std::span<const std::uint8_t> body) {
            auto read = Envelope::readAnswer(body);
            if (!read) return false;  // a service that does not keep to the protocol is treated as gone
            auto self = weak.lock();
            if (!self) return true;
            std::optional<Answered> answer;
            {
                std::lock_guard lock(self->mutex_);
                if (self->stream_.get() == stream) answer = self->received(std::move(*read));
            }
            // On the reader, at once, while the queue is idle.
            if (answer) self->queue_->dispatch(std::move(*answer));
            return true;
        },
        [weak, stream] {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->mutex_);
            if (self->stream_.get() == stream) self->peerClosed();
        });
}

void ClientChannel::Answered::operator()() {
    if (reply) return std::move(reply)(std::move(body));
    if (onError && failure) onError(*failure);
}

std::optional<ClientChannel::Answered> ClientChannel::received(Envelope::Answer answer) {
    const bool expected =
        std::holds_alternative<Envelope::Greeting>(answer) ? state_ == State::Greeting : state_ == State::Ready;
    if (!expected) {
        // A service that does not keep to the protocol is treated as gone.
        stream_->close();
        peerClosed();
        return std::nullopt;
    }
    if (std::holds_alternative<Envelope::Greeting>(answer)) {
        state_ = State::Ready;
        startTried_ = false;  // served: a later loss may start the service again
        // The service reads nothing before it greets: a service that closes
        // before greeting has read none of these, and they go to the next one.
        outgoing_.clear();
        return std::nullopt;
    }
    auto* reply = std::get_if<Envelope::Reply>(&answer);
    auto* failure = std::get_if<Envelope::Failure>(&answer);
    auto it = pending_.find(reply ? reply->id : failure->id);
    if (it == pending_.end()) return std::nullopt;  // not ours, or answered already
    auto request = std::move(it->second);
    pending_.erase(it);
    if (reply) return Answered{std::move(request.reply), std::move(reply->body), nullptr, std::nullopt};
    if (!request.onError) return std::nullopt;
    return Answered{nullptr, nullptr, std::move(request.onError), foundation::Error(kErrorDomain, Invalid, failure->reason)};
}

void ClientChannel::peerClosed() {
    stream_.reset();
    if (state_ == State::Greeting) {
        // The service refused this client, or it was ending as this client came.
        if (startService()) return;
        return becomeInvalid();
    }
    if (state_ != State::Ready) return;
    state_ = State::Idle;
    failPending(Interrupted, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        std::function<void()> handler;
        {
            std::lock_guard handlersLock(self->handlersMutex_);
            handler = self->interruption_;
        }
        if (handler) handler();
    });
}

void ClientChannel::failPending(ErrorCode code, std::function<void()> handler) {
    std::vector<Pending> failed;
    failed.reserve(pending_.size());
    for (auto& [id, request] : pending_) failed.push_back(std::move(request));
    pending_.clear();
    if (failed.empty() && !handler) return;
    queue_->async([failed = std::make_shared<std::vector<Pending>>(std::move(failed)), e = error(code),
                   handler = std::move(handler)] {
        for (const auto& request : *failed)
            if (request.onError) request.onError(e);
        if (handler) handler();
    });
}

void ClientChannel::becomeInvalid() { endForGood(true); }

void ClientChannel::endForGood(bool announce) {
    if (state_ == State::Invalid) return;
    state_ = State::Invalid;
    closeSocket();
    outgoing_.clear();
    std::function<void()> invalidation;
    std::function<void()> interruption;
    {
        std::lock_guard handlersLock(handlersMutex_);
        handlersClosed_ = true;
        invalidation.swap(invalidation_);
        interruption.swap(interruption_);
    }
    // Requests still waiting keep their promise of an answer.
    failPending(Invalid, announce ? std::move(invalidation) : nullptr);
}

void ClientChannel::closeSocket() {
    auto connecting = std::exchange(connecting_, nullptr);
    auto stream = std::exchange(stream_, nullptr);
    if (!connecting && !stream) return;
    // From now on nothing they report reaches this channel. The stream closes from
    // any thread; a socket still connecting, on the socket thread.
    if (stream) stream->close();
    if (!connecting) return;
    auto close = [connecting = std::move(connecting)] {
        asio::error_code ignored;
        connecting->close(ignored);
    };
    if (io_->context().get_executor().running_in_this_thread()) return close();
    io_->post(std::move(close));
}

foundation::Error ClientChannel::error(ErrorCode code) const {
    const char* what = code == Interrupted ? "interrupted" : "invalidated";
    return foundation::Error(kErrorDomain, code, "The connection to service named " + name_ + " was " + what + ".");
}

}  // namespace platform::xpc
