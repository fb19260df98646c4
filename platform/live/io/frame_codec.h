#pragma once
// The wire form of the live sockets (XPC and the provider link): a frame is a
// 4-byte big-endian length followed by that many bytes of one CBOR-encoded value.
// The XPC transport's values are messages (xpc::Message), the provider link's are
// nlohmann::json; the bytes are the same for the same value.
//
// Decoding is for bytes from another process: a frame longer than
// `kMaxFrameBytes` is refused before anything is allocated for it, and a value
// nested deeper than `kMaxDepth` is refused while it is read (so a hostile frame
// of nested arrays cannot exhaust the stack).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/xpc/message.h"

namespace platform::live {

class FrameCodec {
public:
    static constexpr std::size_t kHeaderBytes = 4;
    static constexpr std::size_t kMaxFrameBytes = std::size_t{2} << 20;
    static constexpr std::size_t kMaxDepth = 64;

    using Header = std::array<std::uint8_t, kHeaderBytes>;
    // A frame made in a buffer of the calling thread's (see `frameOf`).
    using FrameView = std::span<const std::uint8_t>;

    // Header and body of `value`; nothing when the body would exceed the limit.
    static std::optional<std::vector<std::uint8_t>> encode(const nlohmann::json& value);
    static std::optional<std::vector<std::uint8_t>> encode(const xpc::Message& value);
    // The frame whose body `writeBody` appends to the vector it is handed, made in
    // a buffer the calling thread keeps: valid until the thread makes its next
    // frame. Nothing when the body would exceed the limit. A frame sent at once
    // from here costs no allocation.
    template <typename WriteBody>
    static std::optional<FrameView> frameOf(WriteBody&& writeBody) {
        auto& buffer = emptiedThreadBuffer();
        writeBody(buffer);
        return sealed(buffer);
    }

    // The body length a header announces; nothing when it is zero or over the limit.
    static std::optional<std::size_t> bodyLength(const Header& header);
    // The value of a body; nothing when it is not one well-formed CBOR value.
    static std::optional<nlohmann::json> decode(std::span<const std::uint8_t> body);
    static std::optional<xpc::Message> decodeMessage(std::span<const std::uint8_t> body);

private:
    // The thread's buffer, holding room for a header only.
    static std::vector<std::uint8_t>& emptiedThreadBuffer();
    // The header written before the body in `buffer`, unless the body is over the limit.
    static std::optional<FrameView> sealed(std::vector<std::uint8_t>& buffer);
};

}  // namespace platform::live
