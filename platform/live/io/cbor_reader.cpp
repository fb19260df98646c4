#include "platform/live/io/cbor_reader.h"

#include <cbor.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace platform::live {
namespace {

using Json = nlohmann::json;

// The value as it is built: the items read so far, the containers open around the
// next one, and a string that arrives in chunks. libcbor hands over one item (a
// scalar, a whole string, a container's start or a break) a call.
class Reading {
public:
    explicit Reading(std::size_t maxDepth) : builder_(result_, /*allow_exceptions=*/false), maxDepth_(maxDepth) {
        // Room for the usual nesting at once, rather than a reallocation per level.
        levels_.reserve(std::min<std::size_t>(maxDepth, kUsualDepth));
    }

    std::optional<Json> run(std::span<const std::uint8_t> bytes);

    void unsignedInteger(std::uint64_t n) {
        value([&] { return builder_.number_unsigned(n); });
    }
    // libcbor gives n for the value -1 - n.
    void negativeInteger(std::uint64_t n) {
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return fail();
        value([&] { return builder_.number_integer(-1 - static_cast<std::int64_t>(n)); });
    }
    void floating(double x) {
        value([&] { return builder_.number_float(x, {}); });
    }
    void boolean(bool b) {
        value([&] { return builder_.boolean(b); });
    }
    void null() {
        value([&] { return builder_.null(); });
    }
    void text(cbor_data data, std::size_t size);
    void bytes(cbor_data data, std::size_t size);
    void chunkedText() { startChunks(true); }
    void chunkedBytes() { startChunks(false); }
    void array(std::size_t count) { open(false, count); }
    void chunkedArray() { open(false, std::nullopt); }
    void map(std::size_t pairs) { open(true, pairs); }
    void chunkedMap() { open(true, std::nullopt); }
    void end();
    void tag(std::uint64_t) { fail(); }
    void fail() { failed_ = true; }

private:
    static constexpr std::size_t kUsualDepth = 8;

    struct Open {
        bool isMap;
        std::optional<std::size_t> left;  // items, or pairs of a map; none: until a break
        bool atKey;                       // a map whose next item is a key
    };
    struct Chunks {
        bool isText;
        std::string data;
    };

    bool atKey() const { return !levels_.empty() && levels_.back().atKey; }
    // A value (not a key, not a chunk) is what may come next.
    bool takesValue() const { return !chunks_ && !atKey(); }
    void deliver(bool built) {
        if (!built) return fail();
        completed();
    }
    template <typename Build>
    void value(Build build) {
        if (!takesValue()) return fail();
        deliver(build());
    }
    void deliverText(std::string text);
    void deliverBytes(Json::binary_t::container_type bytes);
    void startChunks(bool isText);
    void open(bool isMap, std::optional<std::size_t> count);
    void closeInnermost();
    void completed();

    Json result_;
    nlohmann::detail::json_sax_dom_parser<Json> builder_;
    const std::size_t maxDepth_;
    std::vector<Open> levels_;
    std::optional<Chunks> chunks_;
    bool failed_ = false;
    bool done_ = false;
};

void Reading::text(cbor_data data, std::size_t size) {
    const auto* chars = reinterpret_cast<const char*>(data);
    if (!chunks_) return deliverText(std::string(chars, size));
    if (!chunks_->isText) return fail();
    chunks_->data.append(chars, size);
}

void Reading::bytes(cbor_data data, std::size_t size) {
    if (!chunks_) return deliverBytes(Json::binary_t::container_type(data, data + size));
    if (chunks_->isText) return fail();
    chunks_->data.append(reinterpret_cast<const char*>(data), size);
}

void Reading::deliverText(std::string text) {
    if (atKey()) {
        if (!builder_.key(text)) return fail();
        levels_.back().atKey = false;
        return;
    }
    value([&] { return builder_.string(text); });
}

void Reading::deliverBytes(Json::binary_t::container_type bytes) {
    value([&] {
        Json::binary_t binary(std::move(bytes));
        return builder_.binary(binary);
    });
}

void Reading::startChunks(bool isText) {
    // A chunk is a definite string of the same kind; a key is a text string.
    if (chunks_ || (atKey() && !isText)) return fail();
    chunks_ = Chunks{isText, {}};
}

void Reading::open(bool isMap, std::optional<std::size_t> count) {
    if (!takesValue() || levels_.size() >= maxDepth_) return fail();
    // The count is not passed on: it is the peer's claim, not a size to trust.
    constexpr auto kUnknown = static_cast<std::size_t>(-1);
    if (!(isMap ? builder_.start_object(kUnknown) : builder_.start_array(kUnknown))) return fail();
    levels_.push_back(Open{isMap, count, isMap});
    if (count == 0u) closeInnermost();
}

void Reading::end() {
    if (chunks_) {
        auto chunks = std::move(*chunks_);
        chunks_.reset();
        if (chunks.isText) return deliverText(std::move(chunks.data));
        return deliverBytes(Json::binary_t::container_type(chunks.data.begin(), chunks.data.end()));
    }
    // Only a container of unknown length ends at a break, and a map not between a
    // key and its value.
    if (levels_.empty() || levels_.back().left || (levels_.back().isMap && !levels_.back().atKey)) return fail();
    closeInnermost();
}

void Reading::closeInnermost() {
    const bool isMap = levels_.back().isMap;
    levels_.pop_back();
    deliver(isMap ? builder_.end_object() : builder_.end_array());
}

void Reading::completed() {
    if (levels_.empty()) {
        done_ = true;
        return;
    }
    auto& open = levels_.back();
    open.atKey = open.isMap;
    if (open.left && --*open.left == 0) closeInnermost();
}

// One libcbor callback: nothing may unwind through the C decoder, so a failure
// to allocate refuses the value instead.
template <auto Member, typename... Args>
void call(void* reading, Args... args) noexcept {
    auto& r = *static_cast<Reading*>(reading);
    try {
        (r.*Member)(args...);
    } catch (...) {
        r.fail();
    }
}

cbor_callbacks makeCallbacks() {
    cbor_callbacks c{};
    c.uint8 = &call<&Reading::unsignedInteger, std::uint8_t>;
    c.uint16 = &call<&Reading::unsignedInteger, std::uint16_t>;
    c.uint32 = &call<&Reading::unsignedInteger, std::uint32_t>;
    c.uint64 = &call<&Reading::unsignedInteger, std::uint64_t>;
    c.negint8 = &call<&Reading::negativeInteger, std::uint8_t>;
    c.negint16 = &call<&Reading::negativeInteger, std::uint16_t>;
    c.negint32 = &call<&Reading::negativeInteger, std::uint32_t>;
    c.negint64 = &call<&Reading::negativeInteger, std::uint64_t>;
    c.byte_string = &call<&Reading::bytes, cbor_data, std::size_t>;
    c.byte_string_start = &call<&Reading::chunkedBytes>;
    c.string = &call<&Reading::text, cbor_data, std::size_t>;
    c.string_start = &call<&Reading::chunkedText>;
    c.array_start = &call<&Reading::array, std::size_t>;
    c.indef_array_start = &call<&Reading::chunkedArray>;
    c.map_start = &call<&Reading::map, std::size_t>;
    c.indef_map_start = &call<&Reading::chunkedMap>;
    c.tag = &call<&Reading::tag, std::uint64_t>;
    c.float2 = &call<&Reading::floating, float>;
    c.float4 = &call<&Reading::floating, float>;
    c.float8 = &call<&Reading::floating, double>;
    c.undefined = &call<&Reading::fail>;
    c.null = &call<&Reading::null>;
    c.boolean = &call<&Reading::boolean, bool>;
    c.indef_break = &call<&Reading::end>;
    return c;
}

std::optional<Json> Reading::run(std::span<const std::uint8_t> bytes) {
    static const cbor_callbacks callbacks = makeCallbacks();
    std::size_t offset = 0;
    while (!done_) {
        if (failed_ || offset == bytes.size()) return std::nullopt;  // refused, or cut short
        const auto step = cbor_stream_decode(bytes.data() + offset, bytes.size() - offset, &callbacks, this);
        if (step.status != CBOR_DECODER_FINISHED) return std::nullopt;
        offset += step.read;
    }
    if (failed_ || offset != bytes.size()) return std::nullopt;  // anything after the value
    return std::move(result_);
}

}  // namespace

std::optional<Json> CborReader::read(std::span<const std::uint8_t> bytes, std::size_t maxDepth) {
    return Reading(maxDepth).run(bytes);
}

}  // namespace platform::live
