#pragma once
// Reads one CBOR value, as nlohmann::json writes them, from bytes that came from
// another process. The value is the one nlohmann's own reader would give; where
// that reader copies a string a byte at a time, this one takes each string whole
// (libcbor's streaming decoder finds the items), which is most of the cost of a
// large frame.
//
// Refused, as nlohmann refuses them: anything but exactly one well-formed value,
// map keys that are not text strings, tags, `undefined` and the unassigned simple
// values. Refused besides: a negative integer below the int64 range (nlohmann
// wraps it into a wrong value) and nesting deeper than `maxDepth`, refused as the
// reader reaches it, so a hostile value cannot exhaust the stack or the memory.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

namespace platform::live {

class CborReader {
public:
    static std::optional<nlohmann::json> read(std::span<const std::uint8_t> bytes, std::size_t maxDepth);
};

}  // namespace platform::live
