/*
 * Reads frames from one socket, first through event-loop waits and later in a blocking loop on
 * another thread, while a write leaves from the calling thread when nothing is queued. watch and
 * readable alternate until readable ends the stream or calls handOff, which releases the
 * descriptor and starts read; both phases deliver through deliverWholeFrames. The inbox and the
 * partial-frame deadline pass to the reader at that hand-off and need no lock, while the queue,
 * the flags and the drain clock change under mutex_. breakOff only marks and shuts down, leaving
 * the reading side to reach end.
 */
#include "platform/live/io/threaded_frame_stream.h"

#include <asio/post.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/live/io/frame_codec.h"

namespace platform::live {
namespace {

// An interrupted call moved no bytes, so EINTR is met like a full or empty socket: wait or try
// again.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

// fd_ is declared first and so is initialised before the socket is moved from; the number stays
// the same when handOff releases the socket.
ThreadedFrameStream::ThreadedFrameStream(Socket socket, ReaderThreads& readers, Bounds bounds)
    : fd_(socket.native_handle()),
      watched_(std::move(socket)),
      readers_(readers),
      bounds_(bounds),
      context_(static_cast<asio::io_context&>(watched_->get_executor().context())),
      drainTimer_(context_) {}

ThreadedFrameStream::~ThreadedFrameStream() {
    // The flushing descriptor leaves the event loop before the socket closes.
    if (flushing_) {
        asio::error_code ignored;
        flushing_->close(ignored);
    }
}

void ThreadedFrameStream::start(FrameHandler onFrame, ClosedHandler onClosed) {
    {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        onClosed_ = std::move(onClosed);
    }
    // Set before the wait is armed, since readable may run on the socket thread from that moment.
    onFrame_ = std::move(onFrame);
    watch();
}

void ThreadedFrameStream::watch() {
    // No read is tried first: the wait arms the event loop for bytes already there too.
    watched_->async_wait(Socket::wait_read, [self = shared_from_this()](const asio::error_code& error) {
        self->readable(error);
    });
}

void ThreadedFrameStream::readable(const asio::error_code& error) {
    if (!open_) return;  // its owner closed it; the socket closes with the stream
    if (error) return end();
    const auto room = inbox_.room();
    // MSG_DONTWAIT keeps the socket thread from blocking when the readiness was spurious. Zero
    // bytes means the peer closed its side.
    const auto count = ::recv(fd_, room.data(), room.size(), MSG_DONTWAIT);
    if (count < 0 && wouldBlock(errno)) return watch();
    if (count <= 0) return end();
    inbox_.filled(static_cast<std::size_t>(count));
    if (!deliverWholeFrames(onFrame_, Budget::Stop)) return end();
    // A frame begun, or a peer that does not read, is the reader's to wait for.
    if (delivered_ < kFramesOnTheSocketThread && !inbox_.holdsBytes() && !overBudget()) return watch();
    handOff();
}

void ThreadedFrameStream::handOff() {
    asio::error_code ignored;
    // release takes the descriptor out of the event loop without closing it, so from here owned_
    // is what closes it.
    owned_.reset(watched_->release(ignored));
    watched_.reset();
    // The reader blocks in its reads; every write asks not to wait.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    const bool started = readers_.start(fd_, [self = shared_from_this(), onFrame = std::move(onFrame_)] {
        self->read(onFrame);
    });
    if (!started) close();  // the seam is stopping
}

void ThreadedFrameStream::write(std::span<const std::uint8_t> frame) {
    std::lock_guard lock(mutex_);
    if (!open_ || ending_) return;
    // Only the write that crosses the budget posts throttle. With a budget of 1000 and 900 bytes
    // waiting, a queued 200-byte frame makes 1100 and posts; the next one starts over budget and
    // does not.
    const bool wasOverBudget = overBudget();
    // Sending directly is allowed only with an empty queue; otherwise this frame would overtake,
    // or land in the middle of, one that is partly sent.
    if (writes_.empty()) {
        // Nothing is on its way: the frame goes out from this thread, at once.
        const auto sent = ::send(fd_, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(frame.size())) return;
        if (sent < 0 && !wouldBlock(errno)) return breakOff();
        // The whole frame counts as unsent until its last byte goes. If 30 of 100 bytes are taken,
        // firstSent_ is 30 but unsentBytes_ grows by 100, which flush subtracts when it pops the
        // frame.
        firstSent_ = sent > 0 ? static_cast<std::size_t>(sent) : 0;
        unsentBytes_ += frame.size();
        writes_.emplace_back(frame.begin(), frame.end());
        asio::post(context_, [self = shared_from_this()] {
            std::lock_guard flushing(self->mutex_);
            if (self->open_ && !self->ending_) self->flush();
        });
    } else {
        unsentBytes_ += frame.size();
        writes_.emplace_back(frame.begin(), frame.end());  // behind the ones on their way
    }
    if (!wasOverBudget && overBudget() && bounds_.drainTimeout)
        asio::post(context_, [self = shared_from_this()] { self->throttle(); });
}

void ThreadedFrameStream::close() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

void ThreadedFrameStream::closeLocked() {
    if (!open_) return;
    open_ = false;
    // Dropping the handler keeps an owner's close silent; end moves it out before it calls here.
    onClosed_ = nullptr;
    writes_.clear();
    unsentBytes_ = 0;
    ::shutdown(fd_, SHUT_RDWR);
    drained_.notify_all();
    // The second descriptor and the timer are used on the socket thread, so their release is
    // posted there instead of being done by the calling thread.
    if (flushing_ || drainClock_ != 0)
        asio::post(context_, [self = shared_from_this()] {
            std::lock_guard closing(self->mutex_);
            self->drainClock_ = 0;
            self->drainTimer_.cancel();
            if (self->flushing_) self->stopFlushing();
        });
}

void ThreadedFrameStream::read(const FrameHandler& onFrame) {
    // Delivery comes first because bytes read before the hand-off may already hold whole frames.
    // The budget wait precedes the wait for bytes since it can move the partial-frame deadline.
    while (deliverWholeFrames(onFrame, Budget::Wait) && waitForBudget() && waitForRest()) {
        const auto room = inbox_.room();
        ssize_t count;
        while ((count = ::recv(fd_, room.data(), room.size(), 0)) < 0 && wouldBlock(errno)) {
            // Made non-blocking while the socket thread waits to flush: wait here.
            pollfd readable{fd_, POLLIN, 0};
            ::poll(&readable, 1, -1);
        }
        if (count <= 0) break;
        inbox_.filled(static_cast<std::size_t>(count));
    }
    end();  // nothing when its owner closed it
}

bool ThreadedFrameStream::deliverWholeFrames(const FrameHandler& onFrame, Budget budget) {
    bool deliveredAny = false;
    for (auto front = inbox_.front(); front.kind != FrameInbox::Front::Kind::Nothing; front = inbox_.front()) {
        if (front.kind == FrameInbox::Front::Kind::Partial) break;
        // Stopping at the budget still returns true, unlike a broken frame: readable then sees the
        // budget passed and hands the socket to the reader, which can afford to wait.
        if (front.kind == FrameInbox::Front::Kind::Broken) return false;
        // Its reply would go on the unread pile: it waits until the peer reads.
        if (budget == Budget::Stop && overBudget()) break;
        if (!waitForBudget()) return false;
        if (!onFrame(front.body)) return false;
        inbox_.pop();
        deliveredAny = true;
        ++delivered_;
        // The handler may have closed the stream itself, or another thread may have done so while
        // it ran.
        if (!open_) return false;
    }
    inbox_.settle();
    // A frame begun keeps the clock it started with, until a frame is delivered.
    if (!bounds_.partialFrameTimeout || !inbox_.holdsBytes())
        partialDeadline_.reset();
    else if (deliveredAny || !partialDeadline_)
        partialDeadline_ = std::chrono::steady_clock::now() + *bounds_.partialFrameTimeout;
    return true;
}

bool ThreadedFrameStream::waitForBudget() {
    if (!overBudget()) return open_ && !ending_;
    std::unique_lock lock(mutex_);
    // Woken by flush once the queue is back within the budget, and by breakOff or closeLocked,
    // which also end the wait.
    drained_.wait(lock, [this] { return !open_ || ending_ || !overBudget(); });
    // While the budget held reading back, what waited was not the peer's delay.
    if (partialDeadline_) partialDeadline_ = std::chrono::steady_clock::now() + *bounds_.partialFrameTimeout;
    return open_ && !ending_;
}

bool ThreadedFrameStream::waitForRest() {
    if (!partialDeadline_) return true;
    // Rounded up, so that 0.4 ms left waits 1 ms instead of giving up early. A deadline already
    // past still polls with 0, and bytes that are there by then count.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*partialDeadline_ - std::chrono::steady_clock::now());
    pollfd readable{fd_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&readable, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

void ThreadedFrameStream::end() {
    ClosedHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        handler = std::move(onClosed_);
        closeLocked();
    }
    // Called after the lock is released, so that the handler may call write or close on this
    // stream without deadlock.
    if (handler) handler();
}

// Needs mutex_ held. open_ stays true, because end does nothing on a closed stream and the closed
// handler would be lost.
void ThreadedFrameStream::breakOff() {
    ending_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    drained_.notify_all();
}

void ThreadedFrameStream::flush() {
    while (!writes_.empty()) {
        auto& first = writes_.front();
        const auto sent = ::send(fd_, first.data() + firstSent_, first.size() - firstSent_,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && !wouldBlock(errno)) return breakOff();
        // A send that would block leaves firstSent_ alone, a short one advances it: 30 sent and 50
        // more gives 80 of 100, and the rest waits for room.
        if (sent < 0 || (firstSent_ += static_cast<std::size_t>(sent)) < first.size()) {
            if (!flushing_) {
                // The duplicate shares its file status flags with fd_, which is why non-blocking
                // mode set through one reaches reads on the other.
                const int second = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
                if (second < 0) return breakOff();
                flushing_.emplace(context_, second);
            }
            flushing_->async_wait(asio::posix::stream_descriptor::wait_write,
                                  [self = shared_from_this()](const asio::error_code& error) {
                                      std::lock_guard lock(self->mutex_);
                                      if (!error && self->open_ && !self->ending_) self->flush();
                                  });
            return;
        }
        const bool wasOverBudget = overBudget();
        unsentBytes_ -= first.size();
        writes_.pop_front();
        firstSent_ = 0;
        if (wasOverBudget && !overBudget()) {
            drainClock_ = 0;
            drainTimer_.cancel();
            drained_.notify_all();
        }
    }
    if (flushing_) stopFlushing();
}

void ThreadedFrameStream::stopFlushing() {
    asio::error_code ignored;
    flushing_->close(ignored);
    flushing_.reset();
    // Its wait made the socket non-blocking, for the reader too.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

void ThreadedFrameStream::throttle() {
    std::lock_guard lock(mutex_);
    // Checked again because this was posted: the queue may have drained, or the stream ended,
    // before it ran.
    if (drainClock_ != 0 || !open_ || ending_ || !overBudget()) return;
    const auto clock = drainClock_ = ++lastClock_;
    drainTimer_.expires_after(*bounds_.drainTimeout);
    drainTimer_.async_wait([self = shared_from_this(), clock](const asio::error_code& error) {
        std::lock_guard expired(self->mutex_);
        if (error || self->drainClock_ != clock) return;
        self->drainClock_ = 0;
        if (self->open_ && self->overBudget()) self->breakOff();
    });
}

}  // namespace platform::live
