#pragma once
// The wire form of VDRHelperProtocol, shared by the host's proxy and the serving
// side. A request is {"method": <name>, "args": {<argument name>: <value>, ...}};
// a reply is an object of named fields, {"<field>": <value>, ...}. Which names and
// types each message has is in the protocol's table (helper_protocol_table.h); this
// file writes and reads such objects for any of them.
//
// Reading is strict: an object with a missing or an extra field, or a value of
// another type (or out of its type's range), is malformed as a whole, never half read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/foundation/error.h"
#include "platform/xpc/xpc.h"

namespace helper_client::wire {

using platform::xpc::Message;

// {"method": methodName, "args": args}.
[[nodiscard]] Message request(std::string_view methodName, Message args);

// A request's method name and arguments object, when the message has that shape;
// both are views into the message, which must outlive them (and whose arguments
// may be moved from).
struct Request {
    std::string_view method;
    Message& args;
};
[[nodiscard]] std::optional<Request> readRequest(Message& message);

// An error as domain, code and (when it has one) its localized description.
[[nodiscard]] Message encodeError(const platform::foundation::Error& error);
[[nodiscard]] std::optional<platform::foundation::Error> decodeError(const Message& encoded);

// How a value of each type the protocol carries is written, read and shown as text
// (the text is what journals and test records hold: booleans as "true" / "false",
// integers in decimal). `decode` fills `out` and tells whether `in` was well formed;
// a string is moved out of a message read as an rvalue.
template <typename T>
struct Codec;

template <>
struct Codec<std::string> {
    static Message encode(std::string value) { return Message(std::move(value)); }
    [[nodiscard]] static bool decode(const Message& in, std::string& out);
    [[nodiscard]] static bool decode(Message&& in, std::string& out);
    static std::string text(const std::string& value) { return value; }
};

template <>
struct Codec<bool> {
    static Message encode(bool value) { return Message(value); }
    [[nodiscard]] static bool decode(const Message& in, bool& out);
    static std::string text(bool value) { return value ? "true" : "false"; }
};

template <>
struct Codec<std::int32_t> {
    static Message encode(std::int32_t value) { return Message(value); }
    [[nodiscard]] static bool decode(const Message& in, std::int32_t& out);
    static std::string text(std::int32_t value) { return std::to_string(value); }
};

// An outcome: null for none, otherwise the encoded error.
template <>
struct Codec<std::optional<platform::foundation::Error>> {
    static Message encode(const std::optional<platform::foundation::Error>& error) {
        return error ? encodeError(*error) : Message(nullptr);
    }
    [[nodiscard]] static bool decode(const Message& in, std::optional<platform::foundation::Error>& out);
};

template <typename T>
[[nodiscard]] Message encode(const T& value) {
    return Codec<T>::encode(value);
}
template <typename T>
[[nodiscard]] std::string text(const T& value) {
    return Codec<T>::text(value);
}

// What reading a message gives: the values it carries, in declaration order, or the
// finding that it is malformed. A type of its own rather than an optional, so that a
// value that is itself optional (an error reply's "no error") cannot be mistaken for
// "no reply".
template <typename... Values>
class [[nodiscard]] Decoded {
public:
    using Tuple = std::tuple<Values...>;

    static Decoded malformed() { return Decoded(); }
    static Decoded wellFormed(Tuple values) { return Decoded(std::move(values)); }

    bool isWellFormed() const { return wellFormed_; }
    // Only for a well-formed message.
    const Tuple& values() const& { return values_; }
    Tuple&& values() && { return std::move(values_); }

private:
    Decoded() = default;
    explicit Decoded(Tuple values) : wellFormed_(true), values_(std::move(values)) {}

    bool wellFormed_ = false;
    Tuple values_;
};

// `Decoded` of the values of a std::tuple type.
template <typename Tuple>
struct DecodedTupleOf;
template <typename... Values>
struct DecodedTupleOf<std::tuple<Values...>> {
    using type = Decoded<Values...>;
};
template <typename Tuple>
using DecodedTuple = typename DecodedTupleOf<Tuple>::type;

// An object holding the field `names[i]` with the value `values[i]`, each written
// by its type's codec (a value given as an rvalue is moved in). A `Values` type
// converts to the field's type `T...` first.
template <typename... Fields, std::size_t N, typename... Values>
[[nodiscard]] Message encodeObject(const std::array<std::string_view, N>& names, Values&&... values) {
    static_assert(sizeof...(Fields) == N && sizeof...(Values) == N, "one value per field");
    Message::Object fields;
    fields.reserve(N);
    std::size_t i = 0;
    (fields.push_back(Message::Field{std::string(names[i++]), Codec<Fields>::encode(std::forward<Values>(values))}),
     ...);
    return Message::object(std::move(fields));
}

// The values of an object holding exactly the fields `names` (in any order), each
// read as its type; malformed when any field is missing, extra or of another type.
// An object given as an rvalue has its values moved out, also when it turns out
// malformed.
template <typename... Fields, std::size_t N, typename Object>
Decoded<Fields...> decodeObject(const std::array<std::string_view, N>& names, Object&& object) {
    static_assert(std::is_same_v<std::remove_cvref_t<Object>, Message>, "read from a message");
    static_assert(sizeof...(Fields) == N, "one type per field");
    static_assert((std::is_default_constructible_v<Fields> && ...));
    if (!object.isObject() || object.size() != N) return Decoded<Fields...>::malformed();
    std::tuple<Fields...> values;
    const bool read = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return ([&] {
            auto* field = object.find(names[I]);
            if (!field) return false;
            if constexpr (std::is_rvalue_reference_v<Object&&>)
                return Codec<Fields>::decode(std::move(*field), std::get<I>(values));
            else
                return Codec<Fields>::decode(*field, std::get<I>(values));
        }() && ...);
    }(std::index_sequence_for<Fields...>{});
    // Names are distinct, so N fields found among N is exactly those.
    if (!read) return Decoded<Fields...>::malformed();
    return Decoded<Fields...>::wellFormed(std::move(values));
}

}  // namespace helper_client::wire
