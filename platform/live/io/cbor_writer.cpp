/*
 * Turns a message tree into CBOR by recursion: value() picks the encoding from the message's kind
 * and, for arrays and objects, writes a head and then calls itself on the children. Lengths,
 * counts and integers all go through head(), so they share one number encoding. Output has no
 * closing marks, so a map laid out through writeMapHead must be followed by exactly the announced
 * number of key and value pairs, or a decoder misreads what comes after.
 */
#include "platform/live/io/cbor_writer.h"

#include <bit>
#include <cmath>
#include <limits>

namespace platform::live {
namespace {

using xpc::Message;

// The order is CBOR's own numbering of major types, 0 to 5; head() shifts these values onto the
// wire, so reordering them changes the format.
enum Major : std::uint8_t { Unsigned, Negative, ByteString, TextString, Array, Map };

void bigEndian(std::uint64_t n, int bytes, std::vector<std::uint8_t>& out) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
}

// An item's head: its major type, and its number in the fewest bytes that hold it
// (additional information 24 to 27: one, two, four or eight bytes follow).
void head(Major major, std::uint64_t n, std::vector<std::uint8_t>& out) {
    const auto type = static_cast<std::uint8_t>(major << 5);
    if (n < 24) return out.push_back(static_cast<std::uint8_t>(type | n));
    // For the unsigned number 500 the width becomes 1, the first byte 0x19 (24 + 1), and two bytes
    // follow: 01 F4.
    int widthLog2 = 3;
    if (n <= 0xFF) widthLog2 = 0;
    else if (n <= 0xFFFF) widthLog2 = 1;
    else if (n <= 0xFFFFFFFF) widthLog2 = 2;
    out.push_back(static_cast<std::uint8_t>(type | (24 + widthLog2)));
    bigEndian(n, 1 << widthLog2, out);
}

void floating(double x, std::vector<std::uint8_t>& out) {
    if (std::isnan(x) || std::isinf(x)) {
        // Half floats: NaN is 7E00, the infinities 7C00 and FC00.
        const std::uint8_t high = std::isnan(x) ? 0x7E : x > 0 ? 0x7C : 0xFC;
        out.insert(out.end(), {0xF9, high, 0x00});
        return;
    }
    // The range is tested first because converting a double beyond float's range is undefined. The
    // round trip then decides: 0.5 survives it and takes five bytes, 0.1 does not and takes nine.
    const bool fitsFloat = x >= std::numeric_limits<float>::lowest() && x <= std::numeric_limits<float>::max() &&
                           static_cast<double>(static_cast<float>(x)) == x;
    if (fitsFloat) {
        out.push_back(0xFA);
        return bigEndian(std::bit_cast<std::uint32_t>(static_cast<float>(x)), 4, out);
    }
    out.push_back(0xFB);
    bigEndian(std::bit_cast<std::uint64_t>(x), 8, out);
}

void value(const Message& message, std::vector<std::uint8_t>& out) {
    switch (message.kind()) {
        case Message::Kind::Null:
            return out.push_back(0xF6);
        case Message::Kind::Boolean:
            return out.push_back(*message.asBoolean() ? 0xF5 : 0xF4);
        case Message::Kind::Integer:
            // CBOR stores a negative n as -1 - n, so -500 is written as 499. The subtraction
            // cannot overflow: the lowest int64 gives the highest.
            if (const auto n = message.asInt64(); n && *n < 0)
                return head(Negative, static_cast<std::uint64_t>(-1 - *n), out);
            return head(Unsigned, *message.asUint64(), out);
        case Message::Kind::Float:
            return floating(*message.asDouble(), out);
        case Message::Kind::String:
            return CborWriter::writeText(*message.asString(), out);
        case Message::Kind::Bytes: {
            const auto& bytes = *message.asBytes();
            head(ByteString, bytes.size(), out);
            out.insert(out.end(), bytes.begin(), bytes.end());
            return;
        }
        case Message::Kind::Array:
            head(Array, message.size(), out);
            for (const auto& item : *message.asArray()) value(item, out);
            return;
        case Message::Kind::Object:
            head(Map, message.size(), out);
            for (const auto& field : *message.asObject()) {
                CborWriter::writeText(field.key, out);
                value(field.value, out);
            }
            return;
    }
}

}  // namespace

void CborWriter::write(const Message& message, std::vector<std::uint8_t>& out) { value(message, out); }

void CborWriter::writeMapHead(std::size_t fields, std::vector<std::uint8_t>& out) { head(Map, fields, out); }

void CborWriter::writeText(std::string_view text, std::vector<std::uint8_t>& out) {
    head(TextString, text.size(), out);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    out.insert(out.end(), bytes, bytes + text.size());
}

}  // namespace platform::live
