/*
 * Builds, reads and changes message values held in one variant. Objects are vectors of fields that
 * settle puts in strict key order when they are built, and the keyed insert and erase keep that
 * order, which the binary search and the comparison rely on. Integers pass through a similar rule,
 * so that each has a single stored form.
 */
#include "platform/xpc/message.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/xpc/message_json.h"

namespace platform::xpc {
namespace {

// The largest value setUnsigned stores as an int64.
constexpr auto kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
// Up to this many fields, a key is looked for field by field rather than halving.
constexpr std::size_t kLookedThrough = 8;

bool isPairWithTextFirst(const Message& item) {
    const auto* pair = item.asArray();
    // The size is tested first, so front is never called on an empty array.
    return pair && pair->size() == 2 && pair->front().asString();
}

// The first field whose key is not below `key`.
template <typename Fields>
auto lowerBound(Fields& fields, std::string_view key) {
    // Gives the right place only while the fields are sorted by key.
    return std::lower_bound(fields.begin(), fields.end(), key,
                            [](const Message::Field& field, std::string_view k) { return std::string_view(field.key) < k; });
}

}  // namespace

Message::Message(std::initializer_list<Message> items) {
    // all_of is true for an empty list, so the size test is what makes an empty list an array.
    if (items.size() == 0 || !std::all_of(items.begin(), items.end(), isPairWithTextFirst)) {
        value_ = Array(items);
        return;
    }
    Object fields;
    fields.reserve(items.size());
    for (const auto& item : items) {
        const auto& pair = *item.asArray();
        // Items of an initializer list are const, so key and value are copied.
        fields.push_back(Field{*pair[0].asString(), pair[1]});
    }
    *this = object(std::move(fields));
}

Message Message::array() { return array(Array()); }

Message Message::object() { return object(Object()); }

Message Message::array(Array items) {
    Message message;
    message.value_ = std::move(items);
    return message;
}

void Message::settle(Object& fields) {
    const auto byKey = [](const Field& a, const Field& b) { return a.key < b.key; };
    // True for equal neighbours too, so finding none proves that the keys are both sorted and
    // unique.
    const auto outOfOrder = [](const Field& a, const Field& b) { return !(a.key < b.key); };
    // What the wire brings is in order already.
    if (std::adjacent_find(fields.begin(), fields.end(), outOfOrder) == fields.end()) return;
    // The sort has to be stable: equal keys keep the order they were given in, which puts the
    // latest one at the end of its run.
    std::stable_sort(fields.begin(), fields.end(), byKey);
    auto kept = fields.begin();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const auto next = std::next(it);
        // Skips a field while the next has the same key. Given b=1, a=2, b=3, the sort yields a=2,
        // b=1, b=3; b=1 is skipped, b=3 moves into its slot, and the leftover tail is erased.
        if (next != fields.end() && next->key == it->key) continue;
        // Without this test a field already in place would be moved onto itself, which may lose
        // its contents.
        if (kept != it) *kept = std::move(*it);
        ++kept;
    }
    fields.erase(kept, fields.end());
}

Message Message::object(Object fields) {
    settle(fields);
    Message message;
    message.value_ = std::move(fields);
    return message;
}

Message Message::byteString(Bytes bytes) {
    Message message;
    message.value_ = std::move(bytes);
    return message;
}

void Message::setUnsigned(std::uint64_t value) {
    // Variants holding different alternatives are unequal, so 5 stored once as int64 and once as
    // uint64 would not match.
    if (value <= kInt64Max) value_ = static_cast<std::int64_t>(value);
    else value_ = value;
}

std::optional<bool> Message::asBoolean() const {
    if (const auto* b = std::get_if<bool>(&value_)) return *b;
    return std::nullopt;
}

std::optional<std::int64_t> Message::asInt64() const {
    // An integer held as uint64 is above the int64 range, so it gives nothing here.
    if (const auto* n = std::get_if<std::int64_t>(&value_)) return *n;
    return std::nullopt;
}

std::optional<std::uint64_t> Message::asUint64() const {
    // Small values are held as int64 even when they came in unsigned: 5 is found here, while -1
    // passes both tests and gives nothing.
    if (const auto* n = std::get_if<std::int64_t>(&value_); n && *n >= 0) return static_cast<std::uint64_t>(*n);
    if (const auto* n = std::get_if<std::uint64_t>(&value_)) return *n;
    return std::nullopt;
}

std::optional<double> Message::asDouble() const {
    // Integers are not converted: a message holding 3 gives nothing, one holding 3.0 gives 3.0.
    if (const auto* x = std::get_if<double>(&value_)) return *x;
    return std::nullopt;
}

const std::string* Message::asString() const { return std::get_if<std::string>(&value_); }
std::string* Message::asString() { return std::get_if<std::string>(&value_); }
const Message::Bytes* Message::asBytes() const { return std::get_if<Bytes>(&value_); }
const Message::Array* Message::asArray() const { return std::get_if<Array>(&value_); }
Message::Array* Message::asArray() { return std::get_if<Array>(&value_); }
const Message::Object* Message::asObject() const { return std::get_if<Object>(&value_); }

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
    // The search may stop at the end or at the next greater key, so both have to be ruled out.
    return it != fields->end() && it->key == key ? &it->value : nullptr;
}

Message* Message::find(std::string_view key) {
    // Casting const away is sound because this overload is called on a message that is not const.
    return const_cast<Message*>(static_cast<const Message&>(*this).find(key));
}

Message& Message::operator[](std::string_view key) {
    if (isNull()) value_ = Object();
    auto* fields = std::get_if<Object>(&value_);
    if (!fields) throw std::logic_error("a field of a message that is not an object");
    auto it = lowerBound(*fields, key);
    // Inserting at the found place keeps the key order. It may move the other fields, so
    // references and pointers to values of this object taken earlier may no longer hold.
    if (it == fields->end() || it->key != key) it = fields->insert(it, Field{std::string(key), Message()});
    return it->value;
}

bool Message::erase(std::string_view key) {
    auto* fields = std::get_if<Object>(&value_);
    if (!fields) return false;
    const auto it = lowerBound(*fields, key);
    if (it == fields->end() || it->key != key) return false;
    // Later fields shift down by one, so the order holds but pointers to their values do not.
    fields->erase(it);
    return true;
}

std::size_t Message::size() const {
    if (const auto* items = asArray()) return items->size();
    if (const auto* fields = asObject()) return fields->size();
    return 0;
}

std::string Message::dump() const { return toJson(*this).dump(); }

// Kinds are compared before values, so integer 1 and float 1.0 differ. Objects compare field by
// field, which ignores the order they were given in because settle has sorted them.
bool operator==(const Message& a, const Message& b) { return a.value_ == b.value_; }

}  // namespace platform::xpc
