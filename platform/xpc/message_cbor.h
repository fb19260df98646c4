#pragma once
// A message's CBOR form, the way the live transport carries it in frames.
//
// Writing gives byte for byte what nlohmann's writer gives for the same value, so
// that a frame reads the same to either side whichever wrote it: every head as
// short as its number allows, a floating-point number as a float32 when that
// holds it exactly (a double otherwise), NaN and the infinities as half floats, and
// an object's fields in key order. Everything is appended to `out`.
//
// Reading is for bytes from another process, and gives the value nlohmann's reader
// gives for them, refused where the transport's JSON reader (CborReader) refuses
// them: anything but one well-formed value; map keys that are not text; tags,
// `undefined` and the unassigned simple values; a negative integer below the int64
// range; nesting deeper than `maxDepth`, refused as it is reached. Each item's head
// gives its kind and length, so a string is taken whole and every container is
// built where it ends up, with room made for no more items than the bytes left
// could hold.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/xpc/message.h"

namespace platform::xpc {

class MessageCbor {
public:
    static void write(const Message& message, std::vector<std::uint8_t>& out);
    // A map written field by field: its head, then each key (text) followed by its
    // value, the keys in order.
    static void writeMapHead(std::size_t fields, std::vector<std::uint8_t>& out);
    static void writeText(std::string_view text, std::vector<std::uint8_t>& out);

    static std::optional<Message> read(std::span<const std::uint8_t> bytes, std::size_t maxDepth);
    // The fields of bytes that read as a map, in the order they come (a key given
    // twice comes twice), into `fields` (emptied first); false when they do not.
    // For a reader that wants some of them only, and no object made of them all.
    static bool readFields(std::span<const std::uint8_t> bytes, std::size_t maxDepth, Message::Object& fields);

private:
    class Reading;
};

}  // namespace platform::xpc
