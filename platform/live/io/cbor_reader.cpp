#include "platform/live/io/cbor_reader.h"

#include <cbor.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform::live {
namespace {

using Json = nlohmann::json;
using xpc::Message;
using Bytes = std::vector<std::uint8_t>;

// What a reading builds, told one item at a time in the order of the bytes; each
// step is false when the builder refuses it. Two kinds of value are built.

// nlohmann::json, through nlohmann's own builder.
class JsonBuilder {
public:
    using Value = Json;

    bool null() { return dom_.null(); }
    bool boolean(bool b) { return dom_.boolean(b); }
    bool signedInteger(std::int64_t n) { return dom_.number_integer(n); }
    bool unsignedInteger(std::uint64_t n) { return dom_.number_unsigned(n); }
    bool floating(double x) { return dom_.number_float(x, {}); }
    bool text(std::string&& s) { return dom_.string(s); }
    bool bytes(Bytes&& b) {
        Json::binary_t binary(std::move(b));
        return dom_.binary(binary);
    }
    bool key(std::string&& k) { return dom_.key(k); }
    // The count is not passed on: it is the peer's claim, not a size to trust.
    bool startArray() { return dom_.start_array(kUnknown); }
    bool endArray() { return dom_.end_array(); }
    bool startMap() { return dom_.start_object(kUnknown); }
    bool endMap() { return dom_.end_object(); }
    Json take() { return std::move(result_); }

private:
    static constexpr auto kUnknown = static_cast<std::size_t>(-1);
    Json result_;
    nlohmann::detail::json_sax_dom_parser<Json> dom_{result_, /*allow_exceptions=*/false};
};

// A Message. The items of every open container wait on one stack, each with its
// key in a map (taken as the key comes, the value filled in when it does); a
// container that closes takes its own off the top, at their exact number, and
// becomes an item of the one around it. The stack is the reading thread's and
// keeps its room from one message to the next, up to a bound.
class MessageBuilder {
public:
    using Value = Message;

    struct Open {
        std::size_t first;  // where its items begin on the stack
        bool isMap;
    };
    struct Stack {
        std::vector<Message::Field> items;
        std::vector<Open> open;
    };

    explicit MessageBuilder(Stack& stack) : items_(stack.items), open_(stack.open) {}
    ~MessageBuilder() {
        items_.clear();
        open_.clear();
        if (items_.capacity() > kKeptItems) std::vector<Message::Field>().swap(items_);
    }
    MessageBuilder(const MessageBuilder&) = delete;
    MessageBuilder& operator=(const MessageBuilder&) = delete;

    bool null() { return add(Message()); }
    bool boolean(bool b) { return add(b); }
    bool signedInteger(std::int64_t n) { return add(n); }
    bool unsignedInteger(std::uint64_t n) { return add(n); }
    bool floating(double x) { return add(x); }
    bool text(std::string&& s) { return add(std::move(s)); }
    bool bytes(Bytes&& b) { return add(Message::byteString(std::move(b))); }
    bool key(std::string&& k) {
        items_.push_back(Message::Field{std::move(k), Message()});
        return true;
    }
    bool startArray() { return open(false); }
    bool startMap() { return open(true); }
    bool endArray() {
        const auto first = close();
        Message::Array array;
        array.reserve(static_cast<std::size_t>(items_.end() - first));
        for (auto it = first; it != items_.end(); ++it) array.push_back(std::move(it->value));
        items_.erase(first, items_.end());
        return add(Message::array(std::move(array)));
    }
    bool endMap() {
        const auto first = close();
        Message::Object fields(std::make_move_iterator(first), std::make_move_iterator(items_.end()));
        items_.erase(first, items_.end());
        return add(Message::object(std::move(fields)));
    }
    Message take() { return std::move(result_); }

private:
    // Items the stack keeps room for between messages; a larger message's room is
    // given back after it.
    static constexpr std::size_t kKeptItems = 1024;

    bool open(bool isMap) {
        open_.push_back(Open{items_.size(), isMap});
        return true;
    }
    std::vector<Message::Field>::iterator close() {
        const auto first = items_.begin() + static_cast<std::ptrdiff_t>(open_.back().first);
        open_.pop_back();
        return first;
    }
    bool add(Message&& value) {
        if (open_.empty()) {
            result_ = std::move(value);
        } else if (open_.back().isMap) {
            items_.back().value = std::move(value);  // the field its key began
        } else {
            items_.push_back(Message::Field{{}, std::move(value)});
        }
        return true;
    }

    std::vector<Message::Field>& items_;
    std::vector<Open>& open_;
    Message result_;
};

// A container open around the next item.
struct Level {
    bool isMap;
    std::optional<std::size_t> left;  // items, or pairs of a map; none: until a break
    bool atKey;                       // a map whose next item is a key
};

// The containers open in a reading: the reading thread's, so that their room is
// kept from one value to the next (reads never nest). The depth bounds them.
std::vector<Level>& levelsOfThisThread() {
    thread_local std::vector<Level> levels;
    levels.clear();
    return levels;
}

// The value as it is built: the containers open around the next item, and a
// string that arrives in chunks. libcbor hands over one item (a scalar, a whole
// string, a container's start or a break) a call.
template <typename Builder>
class Reading {
public:
    Reading(Builder& builder, std::size_t maxDepth)
        : builder_(builder), maxDepth_(maxDepth), levels_(levelsOfThisThread()) {}

    std::optional<typename Builder::Value> run(std::span<const std::uint8_t> bytes);

    void unsignedInteger(std::uint64_t n) {
        value([&] { return builder_.unsignedInteger(n); });
    }
    // libcbor gives n for the value -1 - n.
    void negativeInteger(std::uint64_t n) {
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return fail();
        value([&] { return builder_.signedInteger(-1 - static_cast<std::int64_t>(n)); });
    }
    void floating(double x) {
        value([&] { return builder_.floating(x); });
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
    void deliverBytes(Bytes bytes);
    void startChunks(bool isText);
    void open(bool isMap, std::optional<std::size_t> count);
    void closeInnermost();
    void completed();

    Builder& builder_;
    const std::size_t maxDepth_;
    std::vector<Level>& levels_;
    std::optional<Chunks> chunks_;
    bool failed_ = false;
    bool done_ = false;
};

template <typename Builder>
void Reading<Builder>::text(cbor_data data, std::size_t size) {
    const auto* chars = reinterpret_cast<const char*>(data);
    if (!chunks_) return deliverText(std::string(chars, size));
    if (!chunks_->isText) return fail();
    chunks_->data.append(chars, size);
}

template <typename Builder>
void Reading<Builder>::bytes(cbor_data data, std::size_t size) {
    if (!chunks_) return deliverBytes(Bytes(data, data + size));
    if (chunks_->isText) return fail();
    chunks_->data.append(reinterpret_cast<const char*>(data), size);
}

template <typename Builder>
void Reading<Builder>::deliverText(std::string text) {
    if (atKey()) {
        if (!builder_.key(std::move(text))) return fail();
        levels_.back().atKey = false;
        return;
    }
    value([&] { return builder_.text(std::move(text)); });
}

template <typename Builder>
void Reading<Builder>::deliverBytes(Bytes bytes) {
    value([&] { return builder_.bytes(std::move(bytes)); });
}

template <typename Builder>
void Reading<Builder>::startChunks(bool isText) {
    // A chunk is a definite string of the same kind; a key is a text string.
    if (chunks_ || (atKey() && !isText)) return fail();
    chunks_ = Chunks{isText, {}};
}

template <typename Builder>
void Reading<Builder>::open(bool isMap, std::optional<std::size_t> count) {
    if (!takesValue() || levels_.size() >= maxDepth_) return fail();
    if (!(isMap ? builder_.startMap() : builder_.startArray())) return fail();
    levels_.push_back(Level{isMap, count, isMap});
    if (count == 0u) closeInnermost();
}

template <typename Builder>
void Reading<Builder>::end() {
    if (chunks_) {
        auto chunks = std::move(*chunks_);
        chunks_.reset();
        if (chunks.isText) return deliverText(std::move(chunks.data));
        return deliverBytes(Bytes(chunks.data.begin(), chunks.data.end()));
    }
    // Only a container of unknown length ends at a break, and a map not between a
    // key and its value.
    if (levels_.empty() || levels_.back().left || (levels_.back().isMap && !levels_.back().atKey)) return fail();
    closeInnermost();
}

template <typename Builder>
void Reading<Builder>::closeInnermost() {
    const bool isMap = levels_.back().isMap;
    levels_.pop_back();
    deliver(isMap ? builder_.endMap() : builder_.endArray());
}

template <typename Builder>
void Reading<Builder>::completed() {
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
template <typename R, auto Member, typename... Args>
void call(void* reading, Args... args) noexcept {
    auto& r = *static_cast<R*>(reading);
    try {
        (r.*Member)(args...);
    } catch (...) {
        r.fail();
    }
}

template <typename Builder>
cbor_callbacks makeCallbacks() {
    using Reading = Reading<Builder>;
    cbor_callbacks c{};
    c.uint8 = &call<Reading, &Reading::unsignedInteger, std::uint8_t>;
    c.uint16 = &call<Reading, &Reading::unsignedInteger, std::uint16_t>;
    c.uint32 = &call<Reading, &Reading::unsignedInteger, std::uint32_t>;
    c.uint64 = &call<Reading, &Reading::unsignedInteger, std::uint64_t>;
    c.negint8 = &call<Reading, &Reading::negativeInteger, std::uint8_t>;
    c.negint16 = &call<Reading, &Reading::negativeInteger, std::uint16_t>;
    c.negint32 = &call<Reading, &Reading::negativeInteger, std::uint32_t>;
    c.negint64 = &call<Reading, &Reading::negativeInteger, std::uint64_t>;
    c.byte_string = &call<Reading, &Reading::bytes, cbor_data, std::size_t>;
    c.byte_string_start = &call<Reading, &Reading::chunkedBytes>;
    c.string = &call<Reading, &Reading::text, cbor_data, std::size_t>;
    c.string_start = &call<Reading, &Reading::chunkedText>;
    c.array_start = &call<Reading, &Reading::array, std::size_t>;
    c.indef_array_start = &call<Reading, &Reading::chunkedArray>;
    c.map_start = &call<Reading, &Reading::map, std::size_t>;
    c.indef_map_start = &call<Reading, &Reading::chunkedMap>;
    c.tag = &call<Reading, &Reading::tag, std::uint64_t>;
    c.float2 = &call<Reading, &Reading::floating, float>;
    c.float4 = &call<Reading, &Reading::floating, float>;
    c.float8 = &call<Reading, &Reading::floating, double>;
    c.undefined = &call<Reading, &Reading::fail>;
    c.null = &call<Reading, &Reading::null>;
    c.boolean = &call<Reading, &Reading::boolean, bool>;
    c.indef_break = &call<Reading, &Reading::end>;
    return c;
}

template <typename Builder>
std::optional<typename Builder::Value> Reading<Builder>::run(std::span<const std::uint8_t> bytes) {
    static const cbor_callbacks callbacks = makeCallbacks<Builder>();
    std::size_t offset = 0;
    while (!done_) {
        if (failed_ || offset == bytes.size()) return std::nullopt;  // refused, or cut short
        const auto step = cbor_stream_decode(bytes.data() + offset, bytes.size() - offset, &callbacks, this);
        if (step.status != CBOR_DECODER_FINISHED) return std::nullopt;
        offset += step.read;
    }
    if (failed_ || offset != bytes.size()) return std::nullopt;  // anything after the value
    return builder_.take();
}

}  // namespace

std::optional<Json> CborReader::read(std::span<const std::uint8_t> bytes, std::size_t maxDepth) {
    JsonBuilder builder;
    return Reading<JsonBuilder>(builder, maxDepth).run(bytes);
}

std::optional<Message> CborReader::readMessage(std::span<const std::uint8_t> bytes, std::size_t maxDepth) {
    thread_local MessageBuilder::Stack stack;
    MessageBuilder builder(stack);
    return Reading<MessageBuilder>(builder, maxDepth).run(bytes);
}

}  // namespace platform::live
