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

    // Header and body of `value`; nothing when the body would exceed the limit.
    static std::optional<std::vector<std::uint8_t>> encode(const nlohmann::json& value);
    static std::optional<std::vector<std::uint8_t>> encode(const xpc::Message& value);
    // The body length a header announces; nothing when it is zero or over the limit.
    static std::optional<std::size_t> bodyLength(const Header& header);
    // The value of a body; nothing when it is not one well-formed CBOR value.
    static std::optional<nlohmann::json> decode(std::span<const std::uint8_t> body);
    static std::optional<xpc::Message> decodeMessage(std::span<const std::uint8_t> body);
};

}  // namespace platform::live
