#pragma once
// What an XPC message carries: a value of JSON's data model, as the wire's CBOR
// carries it. A message is null, a boolean, an integer, a floating-point number,
// a text string, a byte string, an array, or an object whose keys are text.
//
// Every call builds, encodes, reads and drops a few of these, so they are kept
// lean: an object's fields are one vector, sorted by key (the order they go on the
// wire in) with every key once, and an integer is one kind whatever sign the wire
// gave it (a non-negative integer reads the same either way).
//
// As with JSON libraries, a braced list is an object when every item is a list of
// two whose first item is text, and an array otherwise; `array` makes an array
// whatever it holds:
//
//     Message{{"method", "iosOff"}, {"args", {{"lib", path}}}}   // an object
//     Message::array({"lib", path})                               // an array
//
// Values from another process are bounded in depth by their reader, so copying,
// comparing and dropping them may recurse.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::xpc {

class Message {
public:
    struct Field;
    using Array = std::vector<Message>;
    using Object = std::vector<Field>;
    using Bytes = std::vector<std::uint8_t>;
    enum class Kind { Null, Boolean, Integer, Float, String, Bytes, Array, Object };

    // (Defined below Field, which they need whole.)
    Message();
    Message(std::nullptr_t);
    Message(bool value);
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Message(T value);
    Message(double value);
    Message(std::string value);
    Message(std::string_view value);
    Message(const char* value);
    // An object or an array, by the rule above.
    Message(std::initializer_list<Message> items);

    // (Overloads rather than defaults: a default would need Field whole here.)
    static Message array();
    static Message array(Array items);
    static Message object();
    // The fields in any order; of fields with the same key, the last one stays.
    static Message object(Object fields);
    static Message byteString(Bytes bytes);

    Kind kind() const {
        // In the order of the variant's alternatives.
        constexpr Kind kKinds[] = {Kind::Null,   Kind::Boolean, Kind::Integer, Kind::Integer, Kind::Float,
                                   Kind::String, Kind::Bytes,   Kind::Array,   Kind::Object};
        return kKinds[value_.index()];
    }
    bool isNull() const { return kind() == Kind::Null; }
    bool isObject() const { return kind() == Kind::Object; }

    // The value as that kind, or nothing when it is another.
    std::optional<bool> asBoolean() const;
    // An integer within the int64 range.
    std::optional<std::int64_t> asInt64() const;
    // An integer that is not negative.
    std::optional<std::uint64_t> asUint64() const;
    std::optional<double> asDouble() const;
    const std::string* asString() const;
    std::string* asString();
    const Bytes* asBytes() const;
    const Array* asArray() const;
    Array* asArray();
    const Object* asObject() const;

    // An object's value at `key`; nothing when it has none or this is no object.
    const Message* find(std::string_view key) const;
    Message* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // An object's value at `key`, made null when it has none; a null becomes an
    // empty object first. Throws std::logic_error on any other kind.
    Message& operator[](std::string_view key);
    // Removes `key` from an object; false when it had none.
    bool erase(std::string_view key);
    // The items of an array or the fields of an object; 0 for any other kind.
    std::size_t size() const;

    // Compact JSON text, keys in order (a byte string as JSON libraries show one).
    std::string dump() const;

    friend bool operator==(const Message&, const Message&);

private:
    friend class MessageCbor;

    // An integer is an int64 whenever it fits; a uint64 only above that range, so
    // that every integer has one form and equal integers compare equal.
    using Value = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Bytes, Array,
                               Object>;
    static_assert(std::variant_size_v<Value> == 9, "a kind for every alternative, in kind()");

    void setUnsigned(std::uint64_t value);
    // Puts the fields in key order; of a key given twice, the later value stays.
    static void settle(Object& fields);

    Value value_;
};

struct Message::Field {
    std::string key;
    Message value;

    friend bool operator==(const Field&, const Field&) = default;
};

inline Message::Message() = default;
inline Message::Message(std::nullptr_t) {}
inline Message::Message(bool value) : value_(value) {}
template <std::integral T>
    requires(!std::same_as<T, bool>)
inline Message::Message(T value) {
    if constexpr (std::is_signed_v<T>) value_ = static_cast<std::int64_t>(value);
    else setUnsigned(value);
}
inline Message::Message(double value) : value_(value) {}
inline Message::Message(std::string value) : value_(std::move(value)) {}
inline Message::Message(std::string_view value) : value_(std::string(value)) {}
inline Message::Message(const char* value) : value_(std::string(value)) {}

}  // namespace platform::xpc
