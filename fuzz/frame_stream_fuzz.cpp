// The live frame readers: bytes from a peer arrive on a real socket pair, in pieces
// of sizes the input chooses, and the stream hands out frames until the bytes end
// or break the protocol. Both streams read each input: the event loop's, and the
// one that moves from the event loop to a reader thread of its own partway.
//
// Properties: the frames delivered are exactly those a plain reading of the bytes
// finds (whole frames within the limit, each one CBOR value), in order; a broken
// or cut-short frame, or one the handler cannot read (it decodes each), ends the
// stream and nothing is delivered after it; the closed handler runs once.
//
// Input: the first byte picks the piece sizes; the rest is what the peer sends.
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "platform/live/io/frame_codec.h"
#include "platform/live/io/frame_stream.h"
#include "platform/live/io/reader_threads.h"
#include "platform/live/io/threaded_frame_stream.h"

namespace {

using platform::live::FrameCodec;
using platform::live::FrameStream;
using platform::live::ReaderThreads;
using platform::live::ThreadedFrameStream;
using Json = nlohmann::json;

// The frames in `bytes`, read the simplest way, up to the first that is refused.
std::vector<Json> framesIn(std::span<const std::uint8_t> bytes) {
    std::vector<Json> frames;
    while (bytes.size() >= FrameCodec::kHeaderBytes) {
        FrameCodec::Header header;
        std::copy_n(bytes.begin(), header.size(), header.begin());
        const auto length = FrameCodec::bodyLength(header);
        if (!length || bytes.size() - FrameCodec::kHeaderBytes < *length) break;
        auto value = FrameCodec::decode(bytes.subspan(FrameCodec::kHeaderBytes, *length));
        if (!value) break;
        frames.push_back(std::move(*value));
        bytes = bytes.subspan(FrameCodec::kHeaderBytes + *length);
    }
    return frames;
}

// Equal frames, NaN included: compared by their canonical encoding.
bool same(const std::vector<Json>& a, const std::vector<Json>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Json& x, const Json& y) { return Json::to_cbor(x) == Json::to_cbor(y); });
}

void sendAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;  // the stream closed its end: the rest goes nowhere
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
}

// What a stream handed out; its handlers may run on the reader's thread.
struct Received {
    std::mutex mutex;
    std::vector<Json> frames;
    int closings = 0;
    std::promise<void> closed;

    void frame(Json value) {
        std::lock_guard lock(mutex);
        VANDREL_FUZZ_CHECK(closings == 0);
        frames.push_back(std::move(value));
    }
    void close() {
        std::lock_guard lock(mutex);
        if (++closings == 1) closed.set_value();
    }
    bool over() {
        std::lock_guard lock(mutex);
        return closings > 0;
    }
};

template <typename Stream, typename... Made>
void readThrough(std::span<const std::uint8_t> bytes, std::size_t piece, Made&... made) {
    static asio::io_context io;
    io.restart();
    FrameStream::Socket ours(io), peer(io);
    asio::local::connect_pair(ours, peer);
    auto stream = std::make_shared<Stream>(std::move(ours), made...);

    Received received;
    stream->start(
        [&](std::span<const std::uint8_t> body) {
            auto value = FrameCodec::decode(body);
            if (value) received.frame(std::move(*value));
            return value.has_value();
        },
        [&] { received.close(); });
    for (std::size_t offset = 0; offset < bytes.size() && !received.over(); offset += piece) {
        sendAll(peer.native_handle(), bytes.subspan(offset, std::min(piece, bytes.size() - offset)));
        io.poll();
    }
    peer.close();
    io.run();
    received.closed.get_future().wait();  // a reader that took over ends it

    std::lock_guard lock(received.mutex);
    VANDREL_FUZZ_CHECK(received.closings == 1);
    VANDREL_FUZZ_CHECK(same(received.frames, framesIn(bytes)));
    stream->close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] == 0 ? size : data[0];
    const auto bytes = fuzz::bytesOf(data + 1, size - 1);
    static ReaderThreads readers;
    readThrough<FrameStream>(bytes, piece);
    readThrough<ThreadedFrameStream>(bytes, piece, readers);
    return 0;
}
