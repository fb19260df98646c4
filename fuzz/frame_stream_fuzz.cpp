// The live frame reader: bytes from a peer arrive on a real socket pair, in pieces
// of sizes the input chooses, and the stream hands out frames until the bytes end
// or break the protocol.
//
// Properties: the frames delivered are exactly those a plain reading of the bytes
// finds (whole frames within the limit, each one CBOR value), in order; a broken
// or cut-short frame ends the stream and nothing is delivered after it; the closed
// handler runs once.
//
// Input: the first byte picks the piece sizes; the rest is what the peer sends.
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>

#include <algorithm>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "platform/live/io/frame_codec.h"
#include "platform/live/io/frame_stream.h"

namespace {

using platform::live::FrameCodec;
using platform::live::FrameStream;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] == 0 ? size : data[0];
    const auto bytes = fuzz::bytesOf(data + 1, size - 1);

    static asio::io_context io;
    io.restart();
    FrameStream::Socket ours(io), peer(io);
    asio::local::connect_pair(ours, peer);
    auto stream = std::make_shared<FrameStream>(std::move(ours));

    std::vector<Json> delivered;
    int closings = 0;
    stream->start([&](Json value) {
        VANDREL_FUZZ_CHECK(closings == 0);
        delivered.push_back(std::move(value));
    },
                  [&] { ++closings; });

    for (std::size_t offset = 0; offset < bytes.size() && closings == 0; offset += piece) {
        sendAll(peer.native_handle(), bytes.subspan(offset, std::min(piece, bytes.size() - offset)));
        io.poll();
    }
    peer.close();
    io.run();

    VANDREL_FUZZ_CHECK(closings == 1);
    VANDREL_FUZZ_CHECK(same(delivered, framesIn(bytes)));
    stream->close();
    return 0;
}
