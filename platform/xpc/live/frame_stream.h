#pragma once
// One connected socket carrying frames (see FrameCodec) both ways. Used on the
// socket thread only.
//
// A frame that is too long or does not decode ends the stream as the peer's
// closing does: the socket is closed and the closed handler runs, once. A stream
// closed by its owner calls nothing.
#include <asio/local/stream_protocol.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/xpc/live/frame_codec.h"

namespace platform::xpc {

class FrameStream : public std::enable_shared_from_this<FrameStream> {
public:
    using Socket = asio::local::stream_protocol::socket;
    using FrameHandler = std::function<void(nlohmann::json value)>;
    using ClosedHandler = std::function<void()>;

    explicit FrameStream(Socket socket);

    int descriptor() { return socket_.native_handle(); }
    // Starts reading; frames arrive one at a time, in order.
    void start(FrameHandler onFrame, ClosedHandler onClosed);
    // Queues an encoded frame; frames are written whole, in order.
    void write(std::vector<std::uint8_t> frame);
    void close();

private:
    void readHeader();
    void readBody(std::size_t length);
    void writeNext();
    void end();

    Socket socket_;
    bool open_ = true;
    FrameHandler onFrame_;
    ClosedHandler onClosed_;
    FrameCodec::Header header_{};
    std::vector<std::uint8_t> body_;
    std::deque<std::vector<std::uint8_t>> writes_;
};

}  // namespace platform::xpc
