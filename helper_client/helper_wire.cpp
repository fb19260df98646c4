/*
 * Turns requests, single values and errors into messages and back. A request has its outer shape
 * checked first, while its arguments stay inside the message for the codecs to read afterwards.
 * The string, bool and integer codecs check before they write `out`, so a refused value leaves it
 * untouched, whereas a refused error empties it.
 */
#include "helper_client/helper_wire.h"

#include <initializer_list>
#include <limits>

namespace helper_client::wire {
namespace {

// An object holding exactly `keys`.
bool hasExactly(const Message& m, std::initializer_list<const char*> keys) {
    // With distinct `keys`, equal size plus every key present rules out extras: "method", "args"
    // and "x" make 3 against 2.
    if (!m.isObject() || m.size() != keys.size()) return false;
    for (const char* k : keys)
        if (!m.contains(k)) return false;
    return true;
}

}  // namespace

Message request(std::string_view methodName, Message args) {
    // Moved in: a braced list would copy the arguments.
    Message::Object fields;
    fields.reserve(2);
    fields.push_back({"args", std::move(args)});
    fields.push_back({"method", methodName});
    return Message::object(std::move(fields));
}

std::optional<Request> readRequest(Message& message) {
    if (!hasExactly(message, {"method", "args"})) return std::nullopt;
    // Both lookups are dereferenced unchecked because hasExactly has found the keys. `args` is a
    // reference, so moving values out of it changes the caller's message.
    const auto* name = message.find("method")->asString();
    auto& args = *message.find("args");
    if (!name || !args.isObject()) return std::nullopt;
    return Request{*name, args};
}

bool Codec<std::string>::decode(const Message& in, std::string& out) {
    const auto* text = in.asString();
    if (!text) return false;
    out = *text;
    return true;
}

bool Codec<std::string>::decode(Message&& in, std::string& out) {
    auto* text = in.asString();
    if (!text) return false;
    out = std::move(*text);
    return true;
}

bool Codec<bool>::decode(const Message& in, bool& out) {
    const auto value = in.asBoolean();
    if (!value) return false;
    out = *value;
    return true;
}

bool Codec<std::int32_t>::decode(const Message& in, std::int32_t& out) {
    const auto v = in.asInt64();
    // Compared as 64-bit before narrowing: 2147483648 is refused here instead of wrapping to
    // -2147483648 in the cast.
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(*v);
    return true;
}

bool Codec<std::optional<platform::foundation::Error>>::decode(const Message& in,
                                                               std::optional<platform::foundation::Error>& out) {
    // Null reads successfully as no error; only the returned bool tells that from a malformed one,
    // since both leave `out` empty.
    if (in.isNull()) {
        out.reset();
        return true;
    }
    out = decodeError(in);
    return out.has_value();
}

Message encodeError(const platform::foundation::Error& error) {
    Message out{{"domain", error.domain()}, {"code", error.code()}};
    if (error.hasUserInfo()) out["localizedDescription"] = error.localizedDescription();
    return out;
}

std::optional<platform::foundation::Error> decodeError(const Message& encoded) {
    const bool described = encoded.contains("localizedDescription");
    if (described ? !hasExactly(encoded, {"domain", "code", "localizedDescription"})
                  : !hasExactly(encoded, {"domain", "code"}))
        return std::nullopt;
    const auto* domain = encoded.find("domain")->asString();
    const auto code = encoded.find("code")->asInt64();
    if (!domain || !code) return std::nullopt;
    std::optional<std::string> description;
    if (described) {
        const auto* text = encoded.find("localizedDescription")->asString();
        // A description of another type refuses the whole error, not just the text.
        if (!text) return std::nullopt;
        description = *text;
    }
    return platform::foundation::Error(*domain, *code, std::move(description));
}

}  // namespace helper_client::wire
