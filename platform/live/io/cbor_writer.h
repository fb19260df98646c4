#pragma once
// Writes messages as CBOR, byte for byte as nlohmann's writer writes the same
// value, so that a frame reads the same to either side whichever wrote it: every
// head as short as its number allows, a floating-point number as a float32 when
// that holds it exactly (a double otherwise), NaN and the infinities as half
// floats, and an object's fields in key order. Everything is appended to `out`.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/xpc/message.h"

namespace platform::live {

class CborWriter {
public:
    static void write(const xpc::Message& message, std::vector<std::uint8_t>& out);
    // The parts of a map written field by field: its head, then each key (text)
    // followed by its value, in key order.
    static void writeMapHead(std::size_t fields, std::vector<std::uint8_t>& out);
    static void writeText(std::string_view text, std::vector<std::uint8_t>& out);
};

}  // namespace platform::live
