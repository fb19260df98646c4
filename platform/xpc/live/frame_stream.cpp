/*
 * Alternates between reading a header and reading its body, and hands over each decoded value
 * before asking for the next header. Outgoing frames wait in a queue with one write in flight at a
 * time. Each pending operation holds a shared pointer to the stream, so the stream must be owned
 * by one before start or write is called.
 */
#include "platform/xpc/live/frame_stream.h"

#include <asio/buffer.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

namespace platform::xpc {

FrameStream::FrameStream(Socket socket) : socket_(std::move(socket)) {}

void FrameStream::start(FrameHandler onFrame, ClosedHandler onClosed) {
    onFrame_ = std::move(onFrame);
    onClosed_ = std::move(onClosed);
    readHeader();
}

void FrameStream::write(std::vector<std::uint8_t> frame) {
    if (!open_) return;
    writes_.push_back(std::move(frame));
    // A size of one means no write was in flight. Otherwise the running write's completion goes on
    // to this frame; two async_write calls at once could mix their bytes on the socket.
    if (writes_.size() == 1) writeNext();
}

void FrameStream::close() {
    if (!open_) return;
    // Cleared before the rest because the aborted operations still call back later. They see it
    // and return, instead of popping from the emptied queue or calling end.
    open_ = false;
    asio::error_code ignored;
    socket_.close(ignored);
    writes_.clear();
    onFrame_ = nullptr;
    onClosed_ = nullptr;
}

void FrameStream::readHeader() {
    asio::async_read(socket_, asio::buffer(header_),
                     [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                         if (!self->open_) return;
                         if (error) return self->end();
                         const auto length = FrameCodec::bodyLength(self->header_);
                         if (!length) return self->end();
                         self->readBody(*length);
                     });
}

void FrameStream::readBody(std::size_t length) {
    body_.resize(length);
    asio::async_read(socket_, asio::buffer(body_), [self = shared_from_this()](const asio::error_code& error, std::size_t) {
        if (!self->open_) return;
        if (error) return self->end();
        auto value = FrameCodec::decode(self->body_);
        self->body_.clear();
        if (!value) return self->end();
        // The handler may close this stream, which drops the handler itself.
        auto handler = self->onFrame_;
        handler(std::move(*value));
        if (self->open_) self->readHeader();
    });
}

void FrameStream::writeNext() {
    // The buffer only points at the front frame, which must stay put until completion; push_back
    // on a deque leaves existing elements where they are.
    asio::async_write(socket_, asio::buffer(writes_.front()),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                          if (!self->open_) return;
                          if (error) return self->end();
                          self->writes_.pop_front();
                          if (!self->writes_.empty()) self->writeNext();
                      });
}

void FrameStream::end() {
    // Taken out first because close drops both handlers. The owner is then told when the stream is
    // already closed.
    auto handler = std::move(onClosed_);
    close();
    if (handler) handler();
}

}  // namespace platform::xpc
