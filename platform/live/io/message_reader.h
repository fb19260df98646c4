#pragma once
// Reads one CBOR value as an XPC message, from bytes that came from another
// process: the value CborReader reads from the same bytes, refused exactly where
// it refuses them (one well-formed value and nothing after it; text keys; no tags,
// `undefined` or unassigned simple values; no negative integer below the int64
// range; nesting no deeper than `maxDepth`).
//
// It reads the bytes itself rather than through a general decoder, since the XPC
// transport reads every frame with it: each item's head gives its kind and length,
// so a string is taken whole and every container is built where it ends up, item
// by item, with room made for no more items than the bytes left could hold.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/xpc/message.h"

namespace platform::live {

class MessageReader {
public:
    static std::optional<xpc::Message> read(std::span<const std::uint8_t> bytes, std::size_t maxDepth);
};

}  // namespace platform::live
