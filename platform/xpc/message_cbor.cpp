#include "platform/xpc/message_cbor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <variant>

namespace platform::xpc {
namespace {

enum Major : std::uint8_t { Unsigned, Negative, ByteString, TextString, Array, Map, Tag, Simple };

void bigEndian(std::uint64_t n, int bytes, std::vector<std::uint8_t>& out) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
}

// An item's head: its major type, and its number in the fewest bytes that hold it
// (additional information 24 to 27: one, two, four or eight bytes follow).
void head(Major major, std::uint64_t n, std::vector<std::uint8_t>& out) {
    const auto type = static_cast<std::uint8_t>(major << 5);
    if (n < 24) return out.push_back(static_cast<std::uint8_t>(type | n));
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
    const bool fitsFloat = x >= std::numeric_limits<float>::lowest() && x <= std::numeric_limits<float>::max() &&
                           static_cast<double>(static_cast<float>(x)) == x;
    if (fitsFloat) {
        out.push_back(0xFA);
        return bigEndian(std::bit_cast<std::uint32_t>(static_cast<float>(x)), 4, out);
    }
    out.push_back(0xFB);
    bigEndian(std::bit_cast<std::uint64_t>(x), 8, out);
}

}  // namespace

void MessageCbor::writeMapHead(std::size_t fields, std::vector<std::uint8_t>& out) { head(Map, fields, out); }

void MessageCbor::writeText(std::string_view text, std::vector<std::uint8_t>& out) {
    head(TextString, text.size(), out);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    out.insert(out.end(), bytes, bytes + text.size());
}

void MessageCbor::write(const Message& message, std::vector<std::uint8_t>& out) {
    struct Writing {
        std::vector<std::uint8_t>& out;

        void operator()(std::monostate) const { out.push_back(0xF6); }
        void operator()(bool b) const { out.push_back(b ? 0xF5 : 0xF4); }
        void operator()(std::int64_t n) const {
            if (n < 0) return head(Negative, static_cast<std::uint64_t>(-1 - n), out);
            head(Unsigned, static_cast<std::uint64_t>(n), out);
        }
        void operator()(std::uint64_t n) const { head(Unsigned, n, out); }
        void operator()(double x) const { floating(x, out); }
        void operator()(const std::string& text) const { writeText(text, out); }
        void operator()(const Message::Bytes& bytes) const {
            head(ByteString, bytes.size(), out);
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        void operator()(const Message::Array& items) const {
            head(Array, items.size(), out);
            for (const auto& item : items) write(item, out);
        }
        void operator()(const Message::Object& fields) const {
            head(Map, fields.size(), out);
            for (const auto& field : fields) {
                writeText(field.key, out);
                write(field.value, out);
            }
        }
    };
    std::visit(Writing{out}, message.value_);
}

// A container's items are read by recursion, one level of it per level of
// nesting, each into the message it becomes (a null one, made where it ends up).
class MessageCbor::Reading {
public:
    Reading(std::span<const std::uint8_t> bytes, std::size_t maxDepth)
        : at_(bytes.data()), end_(bytes.data() + bytes.size()), maxDepth_(maxDepth) {}

    std::optional<Message> run() {
        Message message;
        if (!item(message, 0) || at_ != end_) return std::nullopt;
        return message;
    }

    bool runFields(Message::Object& fields) {
        Head h;
        // The map is a level of nesting, as any map is.
        return head(h) && h.major == Map && maxDepth_ > 0 && fieldsOf(h, fields, 0) && at_ == end_;
    }

private:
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
                out.setUnsigned(h.argument);
                return true;
            case Negative:
                // The value -1 - argument, which must be an int64.
                if (h.indefinite() || h.argument > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    return false;
                out.value_ = -1 - static_cast<std::int64_t>(h.argument);
                return true;
            case ByteString:
                return string(h, out.value_.emplace<Message::Bytes>());
            case TextString:
                return string(h, out.value_.emplace<std::string>());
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
        auto& items = out.value_.emplace<Message::Array>();
        if (h.indefinite()) {
            while (!takeBreak())
                if (!item(items.emplace_back(), depth + 1)) return false;
            return true;
        }
        if (h.argument > left()) return false;  // an item takes a byte at least
        items.reserve(std::min(h.argument, kFirstRoom));
        for (std::uint64_t i = 0; i < h.argument; ++i)
            if (!item(items.emplace_back(), depth + 1)) return false;
        return true;
    }

    bool map(const Head& h, Message& out, std::size_t depth) {
        if (depth >= maxDepth_) return false;
        auto& fields = out.value_.emplace<Message::Object>();
        if (!fieldsOf(h, fields, depth)) return false;
        Message::settle(fields);
        return true;
    }

    // The fields of the map `h` begins, as they come.
    bool fieldsOf(const Head& h, Message::Object& fields, std::size_t depth) {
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
        return true;
    }

    // False, true, null and the floats; the rest (`undefined`, the unassigned
    // simple values, a break out of place) is refused.
    static bool simple(const Head& h, Message& out) {
        switch (h.info) {
            case 20:
            case 21:
                out.value_ = h.info == 21;
                return true;
            case 22:
                return true;  // null, as it is
            case 25:
                out.value_ = half(static_cast<std::uint16_t>(h.argument));
                return true;
            case 26:
                out.value_ = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(h.argument)));
                return true;
            case 27:
                out.value_ = std::bit_cast<double>(h.argument);
                return true;
            default:
                return false;
        }
    }

    // A half-precision float's value, as RFC 8949 (appendix D) reads one.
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

std::optional<Message> MessageCbor::read(std::span<const std::uint8_t> bytes, std::size_t maxDepth) {
    return Reading(bytes, maxDepth).run();
}

bool MessageCbor::readFields(std::span<const std::uint8_t> bytes, std::size_t maxDepth, Message::Object& fields) {
    fields.clear();
    return Reading(bytes, maxDepth).runFields(fields);
}

}  // namespace platform::xpc
