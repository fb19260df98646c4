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

Message request(const std::string& methodName, Message args) {
    return Message{{"method", methodName}, {"args", std::move(args)}};
}

std::optional<Request> readRequest(const Message& message) {
    if (!hasExactly(message, {"method", "args"})) return std::nullopt;
    const auto& name = message.at("method");
    const auto& args = message.at("args");
    if (!name.is_string() || !args.is_object()) return std::nullopt;
    return Request{name.get<std::string>(), args};
}

Message emptyReply() { return Message::object(); }

Message versionReply(const std::string& version, const std::string& build) {
    return Message{{"version", version}, {"build", build}};
}

Message accessReply(bool ok, const std::string& code, const std::string& name) {
    return Message{{"ok", ok}, {"code", code}, {"name", name}};
}

Message textReply(const std::string& text) { return Message{{"text", text}}; }

Message errorReply(const std::optional<platform::foundation::Error>& error) {
    Message reply = Message::object();
    reply["error"] = error ? encodeError(*error) : Message(nullptr);
    return reply;
}

bool readEmptyReply(const Message& reply) { return reply.is_object() && reply.empty(); }

std::optional<Version> readVersionReply(const Message& reply) {
    if (!hasExactly(reply, {"version", "build"})) return std::nullopt;
    if (!reply.at("version").is_string() || !reply.at("build").is_string()) return std::nullopt;
    return Version{reply.at("version").get<std::string>(), reply.at("build").get<std::string>()};
}

std::optional<Access> readAccessReply(const Message& reply) {
    if (!hasExactly(reply, {"ok", "code", "name"})) return std::nullopt;
    if (!reply.at("ok").is_boolean() || !reply.at("code").is_string() || !reply.at("name").is_string())
        return std::nullopt;
    return Access{reply.at("ok").get<bool>(), reply.at("code").get<std::string>(), reply.at("name").get<std::string>()};
}

std::optional<std::string> readTextReply(const Message& reply) {
    if (!hasExactly(reply, {"text"}) || !reply.at("text").is_string()) return std::nullopt;
    return reply.at("text").get<std::string>();
}

std::optional<std::optional<platform::foundation::Error>> readErrorReply(const Message& reply) {
    if (!hasExactly(reply, {"error"})) return std::nullopt;
    const auto& error = reply.at("error");
    if (error.is_null()) return std::optional<platform::foundation::Error>();
    auto decoded = decodeError(error);
    if (!decoded) return std::nullopt;
    return std::optional<platform::foundation::Error>(std::move(*decoded));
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
