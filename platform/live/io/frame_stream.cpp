#include "platform/live/io/frame_stream.h"

#include <asio/buffer.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <span>

namespace platform::live {
namespace {
// Reads go into one buffer that holds every frame that has arrived whole, so that
// a burst of frames costs one read rather than two for each.
constexpr std::size_t kFirstInbox = 16 * 1024;
constexpr std::size_t kMinimumRead = 4 * 1024;
constexpr std::size_t kLargestKept = 64 * 1024;
}  // namespace

FrameStream::FrameStream(Socket socket) : socket_(std::move(socket)) {}

void FrameStream::start(FrameHandler onFrame, ClosedHandler onClosed) {
    onFrame_ = std::move(onFrame);
    onClosed_ = std::move(onClosed);
    readMore();
}

void FrameStream::write(std::vector<std::uint8_t> frame) {
    std::lock_guard lock(writeMutex_);
    if (!open_) return;
    if (writes_.empty()) {
        // Nothing is on its way: the frame goes out from this thread, at once.
        const auto sent = ::send(socket_.native_handle(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(frame.size())) return;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // Broken: the socket thread ends the stream, as a failed write there does.
            asio::post(socket_.get_executor(), [self = shared_from_this()] {
                if (self->open_) self->end();
            });
            return;
        }
        if (sent > 0) frame.erase(frame.begin(), frame.begin() + sent);
        writes_.push_back(std::move(frame));
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            std::lock_guard writing(self->writeMutex_);
            if (self->open_) self->writeNext();
        });
        return;
    }
    writes_.push_back(std::move(frame));  // behind the ones on their way
}

void FrameStream::close() {
    std::lock_guard lock(writeMutex_);
    if (!open_) return;
    open_ = false;
    asio::error_code ignored;
    socket_.close(ignored);
    writes_.clear();
    onFrame_ = nullptr;
    onClosed_ = nullptr;
}

void FrameStream::readMore() {
    if (inbox_.size() - inboxUsed_ < kMinimumRead) inbox_.resize(std::max(inbox_.size() * 2, kFirstInbox));
    socket_.async_read_some(asio::buffer(inbox_.data() + inboxUsed_, inbox_.size() - inboxUsed_),
                            [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
                                if (!self->open_) return;
                                if (error) return self->end();
                                self->inboxUsed_ += count;
                                if (self->deliverWholeFrames()) self->readMore();
                            });
}

bool FrameStream::deliverWholeFrames() {
    std::size_t offset = 0;
    while (inboxUsed_ - offset >= FrameCodec::kHeaderBytes) {
        FrameCodec::Header header;
        std::copy_n(inbox_.begin() + static_cast<std::ptrdiff_t>(offset), header.size(), header.begin());
        const auto length = FrameCodec::bodyLength(header);
        if (!length) {
            end();
            return false;
        }
        const auto body = inbox_.begin() + static_cast<std::ptrdiff_t>(offset + FrameCodec::kHeaderBytes);
        if (static_cast<std::size_t>(inbox_.begin() + static_cast<std::ptrdiff_t>(inboxUsed_) - body) < *length) {
            // Room for the whole frame; the limit on its length bounds this.
            const std::size_t frameBytes = FrameCodec::kHeaderBytes + *length;
            if (inbox_.size() - offset < frameBytes + kMinimumRead) inbox_.resize(offset + frameBytes + kMinimumRead);
            break;
        }
        offset += FrameCodec::kHeaderBytes + *length;
        auto value = FrameCodec::decode(std::span(&*body, *length));
        if (!value) {
            end();
            return false;
        }
        // The handler may close this stream, which drops the handler itself.
        auto handler = onFrame_;
        handler(std::move(*value));
        if (!open_) return false;
    }
    // What is left (the start of the next frame) moves to the front.
    std::copy(inbox_.begin() + static_cast<std::ptrdiff_t>(offset),
              inbox_.begin() + static_cast<std::ptrdiff_t>(inboxUsed_), inbox_.begin());
    inboxUsed_ -= offset;
    // A large frame's room is not kept once it has gone.
    if (inbox_.size() > kLargestKept && inboxUsed_ <= kFirstInbox) {
        inbox_.resize(kFirstInbox);
        inbox_.shrink_to_fit();
    }
    return true;
}

void FrameStream::writeNext() {
    asio::async_write(socket_, asio::buffer(writes_.front()),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                          {
                              std::lock_guard lock(self->writeMutex_);
                              if (!self->open_) return;
                              if (!error) {
                                  self->writes_.pop_front();
                                  if (!self->writes_.empty()) self->writeNext();
                                  return;
                              }
                          }
                          self->end();
                      });
}

void FrameStream::end() {
    auto handler = std::move(onClosed_);
    close();
    if (handler) handler();
}

}  // namespace platform::live
