#pragma once
// One connected socket carrying frames (see FrameCodec) both ways. `write` may be
// called from any thread, and `start` from the thread that made the stream (the
// reads it begins complete on the socket thread); everything else is for the
// socket thread only.
//
// The stream hands on each frame's body (see FrameCodec); its handler reads it
// and tells whether it could. A frame that is too long, or that the handler
// cannot read, ends the stream as the peer's closing does: the socket is closed
// and the closed handler runs, once. A stream closed by its owner calls nothing.
//
// A stream may be bounded against its peer (the serving side does; see Bounds):
// while more than `maxUnsentBytes` wait for the peer to read them, no further frame
// is read or delivered, and the stream ends when it has not drained below that
// within `drainTimeout`; a frame begun and not finished within
// `partialFrameTimeout` ends it too. An unbounded stream waits for its peer forever.
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/live/io/frame_codec.h"
#include "platform/live/io/frame_inbox.h"

namespace platform::live {

class FrameStream : public std::enable_shared_from_this<FrameStream> {
public:
    using Socket = asio::local::stream_protocol::socket;
    // A whole frame's body, valid during the call; false when it is not a value
    // its owner can read.
    using FrameHandler = std::function<bool(std::span<const std::uint8_t> body)>;
    using ClosedHandler = std::function<void()>;

    // Nothing: no bound of that kind.
    struct Bounds {
        std::optional<std::size_t> maxUnsentBytes;
        std::optional<std::chrono::milliseconds> drainTimeout;
        std::optional<std::chrono::milliseconds> partialFrameTimeout;
    };

    explicit FrameStream(Socket socket, Bounds bounds = {});

    int descriptor() { return socket_.native_handle(); }
    // Starts reading; frames arrive one at a time, in order.
    void start(FrameHandler onFrame, ClosedHandler onClosed);
    // An encoded frame, written whole, in order with the others. When none is on
    // its way the frame is sent from the calling thread (the socket thread is not
    // woken for it); the rest of a frame the socket cannot take yet follows from
    // the socket thread.
    void write(std::vector<std::uint8_t> frame);
    void close();

private:
    void readMore();
    // Hands every whole frame read so far to the handler; false once the stream ended.
    bool deliverWholeFrames();
    void writeNext();
    void end();
    // Under `writeMutex_`: the peer has more unread than the bounds allow.
    bool overBudget() const { return bounds_.maxUnsentBytes && unsentBytes_ > *bounds_.maxUnsentBytes; }
    bool overBudgetNow();
    // Socket thread: the peer stopped reading; it has until the drain time-out.
    void throttle();
    // Socket thread: the peer read enough; frames are read and delivered again.
    void drained();
    // Socket thread: (re)starts, keeps or stops the clock on the frame begun in the
    // inbox; a frame delivered since means the one begun now is another.
    void watchPartialFrame(bool deliveredAny);

    Socket socket_;
    const Bounds bounds_;
    // Socket thread only.
    asio::steady_timer drainTimer_;
    asio::steady_timer partialTimer_;
    // Each arming of a clock has its own number, so that an expiry already on its
    // way when the clock was stopped or set again is told apart; 0: not running.
    std::uint64_t drainClock_ = 0;
    std::uint64_t partialClock_ = 0;
    std::uint64_t lastClock_ = 0;
    bool paused_ = false;  // no read is outstanding, for the budget
    // Written on the socket thread only, under `writeMutex_`.
    bool open_ = true;
    FrameHandler onFrame_;
    ClosedHandler onClosed_;
    FrameInbox inbox_;
    // Frames on their way (the first one being written by the socket thread).
    std::mutex writeMutex_;
    std::deque<std::vector<std::uint8_t>> writes_;
    std::size_t unsentBytes_ = 0;
};

}  // namespace platform::live
