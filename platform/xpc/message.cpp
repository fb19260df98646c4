#include "platform/xpc/message.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

#include "platform/xpc/message_json.h"

namespace platform::xpc {
namespace {

constexpr auto kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
// Up to this many fields, a key is looked for field by field rather than halving.
constexpr std::size_t kLookedThrough = 8;

bool isPairWithTextFirst(const Message& item) {
    const auto* pair = item.asArray();
    return pair && pair->size() == 2 && pair->front().asString();
}

// The first field whose key is not below `key`.
template <typename Fields>
auto lowerBound(Fields& fields, std::string_view key) {
    return std::lower_bound(fields.begin(), fields.end(), key,
                            [](const Message::Field& field, std::string_view k) { return field.key < k; });
}

}  // namespace

Message::Message(const Message& other) { copyFrom(other); }

Message::Message(Message&& other) noexcept { moveFrom(std::move(other)); }

Message& Message::operator=(const Message& other) {
    if (this != &other) *this = Message(other);
    return *this;
}

Message& Message::operator=(Message&& other) noexcept {
    if (this == &other) return *this;
    destroy();
    moveFrom(std::move(other));
    return *this;
}

Message::~Message() { destroy(); }

void Message::copyFrom(const Message& other) {
    switch (other.held_) {
        case Held::String:
            std::construct_at(&string_, other.string_);
            break;
        case Held::Bytes:
            std::construct_at(&bytes_, other.bytes_);
            break;
        case Held::Array:
            std::construct_at(&array_, other.array_);
            break;
        case Held::Object:
            std::construct_at(&object_, other.object_);
            break;
        default:
            copyScalar(other);
    }
    held_ = other.held_;
}

void Message::moveFrom(Message&& other) noexcept {
    switch (other.held_) {
        case Held::String:
            std::construct_at(&string_, std::move(other.string_));
            break;
        case Held::Bytes:
            std::construct_at(&bytes_, std::move(other.bytes_));
            break;
        case Held::Array:
            std::construct_at(&array_, std::move(other.array_));
            break;
        case Held::Object:
            std::construct_at(&object_, std::move(other.object_));
            break;
        default:
            copyScalar(other);
    }
    held_ = other.held_;
}

void Message::copyScalar(const Message& other) noexcept {
    switch (other.held_) {
        case Held::Boolean:
            boolean_ = other.boolean_;
            break;
        case Held::Int64:
            int64_ = other.int64_;
            break;
        case Held::Uint64:
            uint64_ = other.uint64_;
            break;
        case Held::Double:
            double_ = other.double_;
            break;
        default:
            break;
    }
}

void Message::destroy() noexcept {
    switch (held_) {
        case Held::String:
            std::destroy_at(&string_);
            break;
        case Held::Bytes:
            std::destroy_at(&bytes_);
            break;
        case Held::Array:
            std::destroy_at(&array_);
            break;
        case Held::Object:
            std::destroy_at(&object_);
            break;
        default:
            break;
    }
    held_ = Held::Null;
}

Message::Message(std::initializer_list<Message> items) {
    if (items.size() == 0 || !std::all_of(items.begin(), items.end(), isPairWithTextFirst)) {
        *this = array(Array(items));
        return;
    }
    Object fields;
    fields.reserve(items.size());
    for (const auto& item : items) {
        const auto& pair = *item.asArray();
        fields.push_back(Field{*pair[0].asString(), pair[1]});
    }
    *this = object(std::move(fields));
}

Message Message::array(Array items) {
    Message message;
    std::construct_at(&message.array_, std::move(items));
    message.held_ = Held::Array;
    return message;
}

void Message::settle(Object& fields) {
    const auto byKey = [](const Field& a, const Field& b) { return a.key < b.key; };
    const auto outOfOrder = [](const Field& a, const Field& b) { return !(a.key < b.key); };
    // What the wire brings is in order already.
    if (std::adjacent_find(fields.begin(), fields.end(), outOfOrder) == fields.end()) return;
    std::stable_sort(fields.begin(), fields.end(), byKey);
    auto kept = fields.begin();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const auto next = std::next(it);
        if (next != fields.end() && next->key == it->key) continue;
        if (kept != it) *kept = std::move(*it);
        ++kept;
    }
    fields.erase(kept, fields.end());
}

Message Message::object(Object fields) {
    settle(fields);
    Message message;
    std::construct_at(&message.object_, std::move(fields));
    message.held_ = Held::Object;
    return message;
}

Message Message::byteString(Bytes bytes) {
    Message message;
    std::construct_at(&message.bytes_, std::move(bytes));
    message.held_ = Held::Bytes;
    return message;
}

void Message::setUnsigned(std::uint64_t value) noexcept {
    if (value <= kInt64Max) {
        held_ = Held::Int64;
        int64_ = static_cast<std::int64_t>(value);
    } else {
        held_ = Held::Uint64;
        uint64_ = value;
    }
}

std::optional<bool> Message::asBoolean() const {
    if (held_ == Held::Boolean) return boolean_;
    return std::nullopt;
}

std::optional<std::int64_t> Message::asInt64() const {
    if (held_ == Held::Int64) return int64_;
    return std::nullopt;
}

std::optional<std::uint64_t> Message::asUint64() const {
    if (held_ == Held::Int64 && int64_ >= 0) return static_cast<std::uint64_t>(int64_);
    if (held_ == Held::Uint64) return uint64_;
    return std::nullopt;
}

std::optional<double> Message::asDouble() const {
    if (held_ == Held::Double) return double_;
    return std::nullopt;
}

const std::string* Message::asString() const { return held_ == Held::String ? &string_ : nullptr; }
std::string* Message::asString() { return held_ == Held::String ? &string_ : nullptr; }
const Message::Bytes* Message::asBytes() const { return held_ == Held::Bytes ? &bytes_ : nullptr; }
const Message::Array* Message::asArray() const { return held_ == Held::Array ? &array_ : nullptr; }
Message::Array* Message::asArray() { return held_ == Held::Array ? &array_ : nullptr; }
const Message::Object* Message::asObject() const { return held_ == Held::Object ? &object_ : nullptr; }

const Message* Message::find(std::string_view key) const {
    const auto* fields = asObject();
    if (!fields) return nullptr;
    // A message's objects are small: looked through, a key of another length
    // costs no comparison of its bytes.
    if (fields->size() <= kLookedThrough) {
        for (const auto& field : *fields)
            if (field.key == key) return &field.value;
        return nullptr;
    }
    const auto it = lowerBound(*fields, key);
    return it != fields->end() && it->key == key ? &it->value : nullptr;
}

Message* Message::find(std::string_view key) {
    return const_cast<Message*>(static_cast<const Message&>(*this).find(key));
}

Message& Message::operator[](std::string_view key) {
    if (isNull()) *this = object();
    if (held_ != Held::Object) throw std::logic_error("a field of a message that is not an object");
    auto it = lowerBound(object_, key);
    if (it == object_.end() || it->key != key) it = object_.insert(it, Field{std::string(key), Message()});
    return it->value;
}

bool Message::erase(std::string_view key) {
    if (held_ != Held::Object) return false;
    const auto it = lowerBound(object_, key);
    if (it == object_.end() || it->key != key) return false;
    object_.erase(it);
    return true;
}

std::size_t Message::size() const {
    if (held_ == Held::Array) return array_.size();
    if (held_ == Held::Object) return object_.size();
    return 0;
}

std::string Message::dump() const { return toJson(*this).dump(); }

bool operator==(const Message& a, const Message& b) {
    if (a.held_ != b.held_) return false;
    using Held = Message::Held;
    switch (a.held_) {
        case Held::Null:
            return true;
        case Held::Boolean:
            return a.boolean_ == b.boolean_;
        case Held::Int64:
            return a.int64_ == b.int64_;
        case Held::Uint64:
            return a.uint64_ == b.uint64_;
        case Held::Double:
            return a.double_ == b.double_;
        case Held::String:
            return a.string_ == b.string_;
        case Held::Bytes:
            return a.bytes_ == b.bytes_;
        case Held::Array:
            return a.array_ == b.array_;
        case Held::Object:
            return a.object_ == b.object_;
    }
    return false;
}

}  // namespace platform::xpc
