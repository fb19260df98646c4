#pragma once
// Writes a message as CBOR, byte for byte as nlohmann's writer writes the same
// value, so that a frame reads the same to either side whichever wrote it: every
// head as short as its number allows, a floating-point number as a float32 when
// that holds it exactly (a double otherwise), NaN and the infinities as half floats,
// and an object's fields in key order.
#include <cstdint>
#include <vector>

#include "platform/xpc/message.h"

namespace platform::live {

class CborWriter {
public:
    // Appends `message` to `out`.
    static void write(const xpc::Message& message, std::vector<std::uint8_t>& out);
};

}  // namespace platform::live
