#pragma once
// One connected socket carrying frames (see FrameCodec) both ways. `write` may be
// called from any thread; everything else is for the socket thread only.
//
// A frame that is too long or does not decode ends the stream as the peer's
// closing does: the socket is closed and the closed handler runs, once. A stream
// closed by its owner calls nothing.
#include <asio/local/stream_protocol.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/live/io/frame_codec.h"

namespace platform::live {

class FrameStream : public std::enable_shared_from_this<FrameStream> {
public:
    using Socket = asio::local::stream_protocol::socket;
    using FrameHandler = std::function<void(nlohmann::json value)>;
    using ClosedHandler = std::function<void()>;

    explicit FrameStream(Socket socket);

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

    Socket socket_;
    // Written on the socket thread only, under `writeMutex_`.
    bool open_ = true;
    FrameHandler onFrame_;
    ClosedHandler onClosed_;
    std::vector<std::uint8_t> inbox_;
    std::size_t inboxUsed_ = 0;
    // Frames on their way (the first one being written by the socket thread).
    std::mutex writeMutex_;
    std::deque<std::vector<std::uint8_t>> writes_;
};

}  // namespace platform::live
