#include "platform/live/io/message_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace platform::live {
namespace {

using xpc::Message;

// A container's items are read by recursion, one level of it per level of nesting.
class Reading {
public:
    Reading(std::span<const std::uint8_t> bytes, std::size_t maxDepth)
        : at_(bytes.data()), end_(bytes.data() + bytes.size()), maxDepth_(maxDepth) {}

    std::optional<Message> run() {
        Message message;
        if (!item(message, 0) || at_ != end_) return std::nullopt;
        return message;
    }

private:
    enum Major : std::uint8_t { Unsigned, Negative, ByteString, TextString, Array, Map, Tag, Simple };
    static constexpr std::uint8_t kIndefinite = 31;
    static constexpr std::uint8_t kBreak = 0xFF;
    // Room made at once for a container's items; more is made as they come.
    static constexpr std::uint64_t kFirstRoom = 16;

    struct Head {
        std::uint8_t major = 0;
        std::uint8_t info = 0;       // the additional information
        std::uint64_t argument = 0;  // the value, length or count it gives
        bool indefinite() const { return info == kIndefinite; }
    };

    std::uint64_t left() const { return static_cast<std::uint64_t>(end_ - at_); }

    // False at the end of the bytes, or for a reserved length.
    bool head(Head& h) {
        if (at_ == end_) return false;
        const std::uint8_t initial = *at_++;
        h.major = initial >> 5;
        h.info = initial & 0x1F;
        h.argument = h.info;
        if (h.info < 24 || h.indefinite()) return true;
        if (h.info > 27) return false;
        const std::uint64_t width = std::uint64_t{1} << (h.info - 24);
        if (left() < width) return false;
        h.argument = 0;
        for (std::uint64_t i = 0; i < width; ++i) h.argument = (h.argument << 8) | *at_++;
        return true;
    }

    // Past the break that ends an indefinite length, when it is next.
    bool takeBreak() {
        if (at_ == end_ || *at_ != kBreak) return false;
        ++at_;
        return true;
    }

    bool item(Message& out, std::size_t depth) {
        Head h;
        return head(h) && item(h, out, depth);
    }

    bool item(const Head& h, Message& out, std::size_t depth) {
        switch (h.major) {
            case Unsigned:
                if (h.indefinite()) return false;
                out = h.argument;
                return true;
            case Negative:
                // The value -1 - argument, which must be an int64.
                if (h.indefinite() || h.argument > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    return false;
                out = -1 - static_cast<std::int64_t>(h.argument);
                return true;
            case ByteString: {
                Message::Bytes bytes;
                if (!string(h, bytes)) return false;
                out = Message::byteString(std::move(bytes));
                return true;
            }
            case TextString: {
                std::string text;
                if (!string(h, text)) return false;
                out = std::move(text);
                return true;
            }
            case Array:
                return array(h, out, depth);
            case Map:
                return map(h, out, depth);
            case Tag:
                return false;
            default:
                return simple(h, out);
        }
    }

    // A whole string, or one in chunks: strings of the same kind, of known
    // lengths, until a break.
    template <typename String>
    bool string(const Head& h, String& out) {
        if (!h.indefinite()) return take(h.argument, out);
        while (!takeBreak()) {
            Head chunk;
            if (!head(chunk) || chunk.major != h.major || chunk.indefinite() || !take(chunk.argument, out)) return false;
        }
        return true;
    }
    bool take(std::uint64_t length, std::string& out) {
        if (length > left()) return false;
        out.append(reinterpret_cast<const char*>(at_), length);
        at_ += length;
        return true;
    }
    bool take(std::uint64_t length, Message::Bytes& out) {
        if (length > left()) return false;
        out.insert(out.end(), at_, at_ + length);
        at_ += length;
        return true;
    }

    bool array(const Head& h, Message& out, std::size_t depth) {
        if (depth >= maxDepth_) return false;
        Message::Array items;
        if (h.indefinite()) {
            while (!takeBreak())
                if (!item(items.emplace_back(), depth + 1)) return false;
        } else {
            if (h.argument > left()) return false;  // an item takes a byte at least
            items.reserve(std::min(h.argument, kFirstRoom));
            for (std::uint64_t i = 0; i < h.argument; ++i)
                if (!item(items.emplace_back(), depth + 1)) return false;
        }
        out = Message::array(std::move(items));
        return true;
    }

    bool map(const Head& h, Message& out, std::size_t depth) {
        if (depth >= maxDepth_) return false;
        Message::Object fields;
        const auto field = [&] {
            auto& read = fields.emplace_back();
            Head key;
            return head(key) && key.major == TextString && string(key, read.key) && item(read.value, depth + 1);
        };
        if (h.indefinite()) {
            while (!takeBreak())
                if (!field()) return false;
        } else {
            if (h.argument > left() / 2) return false;  // a key and its value take a byte each at least
            fields.reserve(std::min(h.argument, kFirstRoom));
            for (std::uint64_t i = 0; i < h.argument; ++i)
                if (!field()) return false;
        }
        out = Message::object(std::move(fields));
        return true;
    }

    // False, simple values, booleans, null and floats; the rest (`undefined`, the
    // unassigned values, a break out of place) is refused.
    static bool simple(const Head& h, Message& out) {
        switch (h.info) {
            case 20:
                out = false;
                return true;
            case 21:
                out = true;
                return true;
            case 22:
                out = nullptr;
                return true;
            case 25:
                out = half(static_cast<std::uint16_t>(h.argument));
                return true;
            case 26:
                out = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(h.argument)));
                return true;
            case 27:
                out = std::bit_cast<double>(h.argument);
                return true;
            default:
                return false;
        }
    }

    // A half-precision float's value, as CBOR's specification reads one.
    static double half(std::uint16_t bits) {
        const int exponent = (bits >> 10) & 0x1F;
        const int mantissa = bits & 0x3FF;
        double value;
        if (exponent == 0) value = std::ldexp(mantissa, -24);
        else if (exponent != 31) value = std::ldexp(mantissa + 1024, exponent - 25);
        else value = mantissa == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
        return (bits & 0x8000) ? -value : value;
    }

    const std::uint8_t* at_;
    const std::uint8_t* const end_;
    const std::size_t maxDepth_;
};

}  // namespace

std::optional<Message> MessageReader::read(std::span<const std::uint8_t> bytes, std::size_t maxDepth) {
    return Reading(bytes, maxDepth).run();
}

}  // namespace platform::live
