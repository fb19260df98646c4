#pragma once
// One connected socket carrying frames (see FrameCodec) both ways. A stream that
// goes on carrying frames is read by a thread of its own that blocks in its read:
// a frame reaches its handler on that thread, at once, without a wait for
// readiness first. Its first frames are read on the socket thread, as the event
// loop reads, so that a short exchange (a greeting and an answer or two) pays for
// no thread; after kFramesOnTheSocketThread frames, or at once when a frame is
// left unfinished or the peer stops reading, the socket leaves the event loop for
// a reader. The socket thread then only writes what the socket could not take at
// once, and keeps the drain clock.
//
// `start`, `write` and `close` may be called from any thread. The handlers run on
// the socket thread and then on the reader: frames one at a time, in order, and
// the closed handler once, when the peer closes or breaks the protocol (a frame
// too long, or one its handler cannot read: see FrameStream), after which nothing
// is read. A stream closed
// by its owner calls nothing more, except that a frame whose delivery had begun
// when `close` was called on another thread still reaches its handler: owners
// that close from another thread tell such a late frame apart.
//
// Bounds as FrameStream's: while more than `maxUnsentBytes` wait for the peer to
// read them, nothing is read or delivered, and the stream ends when it has not
// drained below that within `drainTimeout`; a frame begun and not finished within
// `partialFrameTimeout` ends it too (the clock stops while the budget holds
// reading back).
//
//   made --start--> on the socket thread --frames, a frame begun, the budget--> on its reader
//   on either --peer closed, broken, a bound passed--> ended (closed handler)
//   any state --close--> closed (nothing called; the reader returns)
// The socket is shut down when the stream ends or closes, so that a read returns,
// and closed with the stream.
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/frame_inbox.h"
#include "platform/live/io/frame_stream.h"
#include "platform/live/io/reader_threads.h"

namespace platform::live {

class ThreadedFrameStream : public std::enable_shared_from_this<ThreadedFrameStream> {
public:
    using Socket = FrameStream::Socket;
    using FrameHandler = FrameStream::FrameHandler;
    using ClosedHandler = FrameStream::ClosedHandler;
    using Bounds = FrameStream::Bounds;

    ThreadedFrameStream(Socket socket, ReaderThreads& readers, Bounds bounds = {});
    ~ThreadedFrameStream();
    ThreadedFrameStream(const ThreadedFrameStream&) = delete;
    ThreadedFrameStream& operator=(const ThreadedFrameStream&) = delete;

    static constexpr std::size_t kFramesOnTheSocketThread = 4;

    void start(FrameHandler onFrame, ClosedHandler onClosed);
    // An encoded frame, written whole, in order with the others. When none is on
    // its way the frame is sent from the calling thread, from where it stands; a
    // frame the socket cannot take at once is copied, and its rest follows from
    // the socket thread.
    void write(std::span<const std::uint8_t> frame);
    void close();

private:
    enum class Budget { Wait, Stop };
    // The socket thread's part (the first wait may be armed from any thread).
    void watch();
    void readable(const asio::error_code& error);
    void handOff();
    // The reader's loop, and what it calls.
    void read(const FrameHandler& onFrame);
    // Hands on every whole frame read so far, waiting for the budget or stopping
    // at it; false once the stream is over.
    bool deliverWholeFrames(const FrameHandler& onFrame, Budget budget);
    // Waits while the peer has more unread than the budget allows; false once over.
    bool waitForBudget();
    // Waits up to the partial-frame clock for more bytes; false when it ran out.
    bool waitForRest();
    void end();

    bool overBudget() const { return bounds_.maxUnsentBytes && unsentBytes_ > *bounds_.maxUnsentBytes; }
    // Shuts the socket down, so that the reader ends the stream.
    void breakOff();
    void closeLocked();
    // Socket thread, under `mutex_`: sends what waits until the socket takes no more.
    void flush();
    // Socket thread, under `mutex_`: the second descriptor leaves the event loop.
    void stopFlushing();
    // Socket thread: the budget was passed; the peer has until the drain time-out.
    void throttle();

    const int fd_;
    // Who closes it: the event loop's socket until the reader takes over, then this.
    std::optional<Socket> watched_;
    FileDescriptor owned_;
    ReaderThreads& readers_;
    const Bounds bounds_;
    asio::io_context& context_;
    asio::steady_timer drainTimer_;  // socket thread only

    std::mutex mutex_;
    std::condition_variable drained_;
    // These three change under `mutex_` only; the reader looks at them without it
    // between frames, and waits under it only when the budget is passed.
    std::atomic<bool> open_{true};
    std::atomic<bool> ending_{false};  // broken off: the reader ends the stream
    std::atomic<std::size_t> unsentBytes_{0};
    ClosedHandler onClosed_;
    // Frames on their way; the first may be partly sent.
    std::deque<std::vector<std::uint8_t>> writes_;
    std::size_t firstSent_ = 0;
    // A second descriptor of the socket, in the event loop while frames wait for
    // room (the reader's own stays out of it, or each arriving frame would wake
    // it). Waiting makes the socket non-blocking meanwhile; the reader copes.
    std::optional<asio::posix::stream_descriptor> flushing_;
    // Each arming has its own number, so that an expiry already on its way when
    // the clock was stopped is told apart; 0: not running.
    std::uint64_t drainClock_ = 0;
    std::uint64_t lastClock_ = 0;

    // The socket thread's, then the reader's.
    FrameHandler onFrame_;
    std::size_t delivered_ = 0;
    FrameInbox inbox_;
    std::optional<std::chrono::steady_clock::time_point> partialDeadline_;
};

}  // namespace platform::live
