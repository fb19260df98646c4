/*
 * Runs a framed, two-way socket stream: reads fill the inbox and whole frames go to the frame
 * handler, while writes are sent at once or queued. The two directions are coupled by the budget
 * for unsent bytes: once it is exceeded, frames are neither read nor delivered until the queue has
 * shrunk, and a drain clock may end the stream first. writeMutex_ guards the queue and its byte
 * count, since write() may run on a thread other than the socket's; reading and the clocks stay on
 * the socket's executor.
 */
#include "platform/live/io/frame_stream.h"

#include <asio/buffer.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>

#include <cerrno>

namespace platform::live {

FrameStream::FrameStream(Socket socket, Bounds bounds)
    : socket_(std::move(socket)),
      bounds_(bounds),
      drainTimer_(socket_.get_executor()),
      partialTimer_(socket_.get_executor()) {}

void FrameStream::start(FrameHandler onFrame, ClosedHandler onClosed) {
    // Both handlers are in place before the first read, whose completion uses them. The stream
    // must already be owned by a shared_ptr, because pending operations keep it alive through
    // shared_from_this().
    onFrame_ = std::move(onFrame);
    onClosed_ = std::move(onClosed);
    readMore();
}

void FrameStream::write(std::vector<std::uint8_t> frame) {
    std::lock_guard lock(writeMutex_);
    if (!open_) return;
    const bool wasOverBudget = overBudget();
    if (writes_.empty()) {
        // Nothing is on its way: the frame goes out from this thread, at once.
        const auto sent = ::send(socket_.native_handle(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(frame.size())) return;
        // A full socket buffer or an interrupted call is no failure: the whole frame is queued
        // below. Other errors are posted rather than handled here, because end() reaches close(),
        // which takes the mutex held by this call.
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // Broken: the socket thread ends the stream, as a failed write there does.
            asio::post(socket_.get_executor(), [self = shared_from_this()] {
                if (self->open_) self->end();
            });
            return;
        }
        // Only the unsent tail is queued and counted: if 40 bytes of a 100-byte frame went out, 60
        // remain. Resending the start would break the framing for the peer.
        if (sent > 0) frame.erase(frame.begin(), frame.begin() + sent);
        unsentBytes_ += frame.size();
        writes_.push_back(std::move(frame));
        // From here until the queue empties, writes_ is not empty, so later calls queue behind
        // this frame instead of overtaking it with a direct send. It also means that one
        // writeNext() chain runs at a time.
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            std::lock_guard writing(self->writeMutex_);
            if (self->open_) self->writeNext();
        });
    } else {
        unsentBytes_ += frame.size();
        writes_.push_back(std::move(frame));  // behind the ones on their way
    }
    // Posted only when this frame crosses the budget, not for each one queued beyond it.
    if (!wasOverBudget && overBudget())
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->throttle(); });
}

void FrameStream::close() {
    std::lock_guard lock(writeMutex_);
    if (!open_) return;
    open_ = false;
    asio::error_code ignored;
    // The socket is closed before the queue is cleared, since a write in flight refers to the
    // front frame's bytes.
    socket_.close(ignored);
    writes_.clear();
    unsentBytes_ = 0;
    // Only a bounded stream runs clocks, and it is closed on the socket thread.
    if (bounds_.drainTimeout || bounds_.partialFrameTimeout) {
        drainClock_ = partialClock_ = 0;
        drainTimer_.cancel();
        partialTimer_.cancel();
    }
    // Releases whatever the handlers captured, which could otherwise keep this stream alive in a
    // cycle. An owner that calls close() directly gets no closed callback.
    onFrame_ = nullptr;
    onClosed_ = nullptr;
}

void FrameStream::readMore() {
    if (overBudgetNow()) {
        // No read is pending while paused_ is set, so drained() must restart reading.
        paused_ = true;
        return throttle();
    }
    const auto room = inbox_.room();
    socket_.async_read_some(asio::buffer(room.data(), room.size()),
                            [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
                                if (!self->open_) return;
                                if (error) return self->end();
                                self->inbox_.filled(count);
                                if (self->deliverWholeFrames()) self->readMore();
                            });
}

bool FrameStream::deliverWholeFrames() {
    bool deliveredAny = false;
    // Partial and Nothing both leave the loop for the settling below; only a broken header, a
    // handler's refusal or a closed stream returns false, which tells the caller not to read
    // again.
    for (auto front = inbox_.front(); front.kind != FrameInbox::Front::Kind::Partial; front = inbox_.front()) {
        if (front.kind == FrameInbox::Front::Kind::Nothing) break;
        if (front.kind == FrameInbox::Front::Kind::Broken) {
            end();
            return false;
        }
        // Its reply would go on the unread pile: it waits until the peer reads.
        if (overBudgetNow()) break;
        deliveredAny = true;
        // The handler may close this stream, which drops the handler itself.
        auto handler = onFrame_;
        const bool read = handler(front.body);
        if (!open_) return false;
        if (!read) {
            end();
            return false;
        }
        // Dropped only after the handler returns, since front.body points into the inbox.
        inbox_.pop();
    }
    inbox_.settle();
    watchPartialFrame(deliveredAny);
    return true;
}

bool FrameStream::overBudgetNow() {
    std::lock_guard lock(writeMutex_);
    return open_ && overBudget();
}

void FrameStream::throttle() {
    // One clock runs per spell over the budget, and partial progress does not restart it: a peer
    // that reads slowly but stays over the budget until the timeout is cut off too.
    if (drainClock_ != 0 || !bounds_.drainTimeout || !overBudgetNow()) return;
    const auto clock = drainClock_ = ++lastClock_;
    drainTimer_.expires_after(*bounds_.drainTimeout);
    drainTimer_.async_wait([self = shared_from_this(), clock](const asio::error_code& error) {
        // Cancelling cannot recall a completion already queued. If clock 1 expires just as
        // drained() clears it and clock 2 starts, the late callback still carries 1 and is
        // ignored.
        if (error || self->drainClock_ != clock) return;
        self->drainClock_ = 0;
        if (self->overBudgetNow()) self->end();
    });
}

void FrameStream::drained() {
    if (drainClock_ != 0) {
        drainClock_ = 0;
        drainTimer_.cancel();
    }
    // When reading was not paused, a read is still pending and will deliver the frames itself;
    // starting another would put two reads into the same inbox room.
    if (!paused_) return;
    paused_ = false;
    // Frames held back in the inbox go first, as no new bytes may come to trigger their delivery.
    if (deliverWholeFrames()) readMore();
}

void FrameStream::watchPartialFrame(bool deliveredAny) {
    if (!bounds_.partialFrameTimeout) return;
    // While the budget holds reading back, what waits is not the peer's delay.
    const bool partial = inbox_.holdsBytes() && !overBudgetNow();
    if (!partial) {
        if (partialClock_ != 0) {
            partialClock_ = 0;
            partialTimer_.cancel();
        }
        return;
    }
    // A peer sending one byte at a time therefore cannot extend its deadline. Once a frame has
    // been delivered, the waiting bytes belong to a later one, which gets a full timeout.
    if (partialClock_ != 0 && !deliveredAny) return;  // the same frame, on the clock it started
    const auto clock = partialClock_ = ++lastClock_;
    partialTimer_.expires_after(*bounds_.partialFrameTimeout);
    partialTimer_.async_wait([self = shared_from_this(), clock](const asio::error_code& error) {
        if (error || self->partialClock_ != clock || !self->open_) return;
        self->end();
    });
}

// Called with writeMutex_ held and writes_ not empty. The front frame stays in the queue until its
// write completes, because the buffer only refers to it.
void FrameStream::writeNext() {
    asio::async_write(socket_, asio::buffer(writes_.front()),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                          bool nowDrained = false;
                          {
                              std::lock_guard lock(self->writeMutex_);
                              if (!self->open_) return;
                              if (!error) {
                                  const bool wasOverBudget = self->overBudget();
                                  self->unsentBytes_ -= self->writes_.front().size();
                                  self->writes_.pop_front();
                                  if (!self->writes_.empty()) self->writeNext();
                                  // True only for the write that brings the queue back within the
                                  // budget, so drained() runs once per crossing.
                                  nowDrained = wasOverBudget && !self->overBudget();
                              }
                          }
                          // Outside the lock: delivering a frame may write its reply.
                          if (!error) {
                              if (nowDrained) self->drained();
                              return;
                          }
                          self->end();
                      });
}

void FrameStream::end() {
    // Taken out first because close() clears onClosed_. The handler runs after close() has
    // released the mutex, and a second end() finds it empty, so the owner is told at most once.
    auto handler = std::move(onClosed_);
    close();
    if (handler) handler();
}

}  // namespace platform::live
