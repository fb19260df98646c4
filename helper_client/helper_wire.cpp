#include "helper_client/helper_wire.h"

#include <initializer_list>
#include <limits>

namespace helper_client::wire {
namespace {

// An object holding exactly `keys`.
bool hasExactly(const Message& m, std::initializer_list<const char*> keys) {
    if (!m.is_object() || m.size() != keys.size()) return false;
    for (const char* k : keys)
        if (!m.contains(k)) return false;
    return true;
}

}  // namespace

Message request(std::string_view methodName, Message args) {
    // Field by field: a braced list first builds a two-element array for each.
    Message message = Message::object();
    message["method"] = methodName;
    message["args"] = std::move(args);
    return message;
}

std::optional<Request> readRequest(const Message& message) {
    if (!hasExactly(message, {"method", "args"})) return std::nullopt;
    const auto& name = message.at("method");
    const auto& args = message.at("args");
    if (!name.is_string() || !args.is_object()) return std::nullopt;
    return Request{name.get_ref<const std::string&>(), args};
}

bool Codec<std::string>::decode(const Message& in, std::string& out) {
    if (!in.is_string()) return false;
    out = in.get<std::string>();
    return true;
}

bool Codec<bool>::decode(const Message& in, bool& out) {
    if (!in.is_boolean()) return false;
    out = in.get<bool>();
    return true;
}

bool Codec<std::int32_t>::decode(const Message& in, std::int32_t& out) {
    if (!in.is_number_integer()) return false;
    if (in.is_number_unsigned()) {
        const auto v = in.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
        out = static_cast<std::int32_t>(v);
        return true;
    }
    const auto v = in.get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

bool Codec<std::optional<platform::foundation::Error>>::decode(const Message& in,
                                                               std::optional<platform::foundation::Error>& out) {
    if (in.is_null()) {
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
    const bool described = encoded.is_object() && encoded.contains("localizedDescription");
    if (described ? !hasExactly(encoded, {"domain", "code", "localizedDescription"})
                  : !hasExactly(encoded, {"domain", "code"}))
        return std::nullopt;
    const auto& domain = encoded.at("domain");
    const auto& code = encoded.at("code");
    if (!domain.is_string() || !code.is_number_integer()) return std::nullopt;
    if (code.is_number_unsigned() && code.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    std::optional<std::string> description;
    if (described) {
        if (!encoded.at("localizedDescription").is_string()) return std::nullopt;
        description = encoded.at("localizedDescription").get<std::string>();
    }
    return platform::foundation::Error(domain.get<std::string>(), code.get<std::int64_t>(), std::move(description));
}

}  // namespace helper_client::wire
