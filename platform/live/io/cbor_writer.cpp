#include "platform/live/io/cbor_writer.h"

#include <cbor.h>

#include <cmath>
#include <cstddef>
#include <limits>

namespace platform::live {
namespace {

using xpc::Message;

// The longest item head: a type byte and an eight-byte number.
constexpr std::size_t kLongestHead = 9;

class Writing {
public:
    explicit Writing(std::vector<std::uint8_t>& out) : out_(out) {}

    void value(const Message& message) {
        switch (message.kind()) {
            case Message::Kind::Null:
                return head(cbor_encode_null);
            case Message::Kind::Boolean:
                return head(cbor_encode_bool, *message.asBoolean());
            case Message::Kind::Integer:
                return integer(message);
            case Message::Kind::Float:
                return floating(*message.asDouble());
            case Message::Kind::String:
                return text(*message.asString());
            case Message::Kind::Bytes: {
                const auto& bytes = *message.asBytes();
                head(cbor_encode_bytestring_start, bytes.size());
                out_.insert(out_.end(), bytes.begin(), bytes.end());
                return;
            }
            case Message::Kind::Array:
                head(cbor_encode_array_start, message.size());
                for (const auto& item : *message.asArray()) value(item);
                return;
            case Message::Kind::Object:
                head(cbor_encode_map_start, message.size());
                for (const auto& field : *message.asObject()) {
                    text(field.key);
                    value(field.value);
                }
                return;
        }
    }

private:
    // Writes what `encode` (a libcbor encoder) writes of `args`.
    template <typename Encode, typename... Args>
    void head(Encode encode, Args... args) {
        const auto at = out_.size();
        out_.resize(at + kLongestHead);
        const auto written = encode(args..., out_.data() + at, kLongestHead);
        out_.resize(at + written);
    }

    void integer(const Message& message) {
        if (const auto n = message.asInt64(); n && *n < 0)
            return head(cbor_encode_negint, static_cast<std::uint64_t>(-1 - *n));
        head(cbor_encode_uint, *message.asUint64());
    }

    void floating(double x) {
        if (std::isnan(x) || std::isinf(x)) return head(cbor_encode_half, static_cast<float>(x));
        const bool fitsFloat = x >= std::numeric_limits<float>::lowest() && x <= std::numeric_limits<float>::max() &&
                               static_cast<double>(static_cast<float>(x)) == x;
        if (fitsFloat) return head(cbor_encode_single, static_cast<float>(x));
        head(cbor_encode_double, x);
    }

    void text(const std::string& s) {
        head(cbor_encode_string_start, s.size());
        out_.insert(out_.end(), s.begin(), s.end());
    }

    std::vector<std::uint8_t>& out_;
};

}  // namespace

void CborWriter::write(const Message& message, std::vector<std::uint8_t>& out) { Writing(out).value(message); }

}  // namespace platform::live
