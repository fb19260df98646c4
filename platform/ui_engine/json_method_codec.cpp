#include "platform/ui_engine/json_method_codec.h"

#include "platform/ui_engine/json_value.h"

#include <cstdint>

namespace platform::ui_engine {

nlohmann::json toJson(const Value& value) {
    return std::visit(
        [](const auto& x) -> nlohmann::json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
            else if constexpr (std::is_same_v<T, List>) {
                auto out = nlohmann::json::array();
                for (const auto& item : x) out.push_back(toJson(item));
                return out;
            } else if constexpr (std::is_same_v<T, Map>) {
                auto out = nlohmann::json::object();
                for (const auto& [k, v] : x) {
                    if (!k.isString()) throw CodecError("JSON cannot carry a map key that is not a string");
                    out[k.asString()] = toJson(v);
                }
                return out;
            } else return x;
        },
        value.storage());
}

Value fromJson(const nlohmann::json& json) {
    switch (json.type()) {
    case nlohmann::json::value_t::null: return Value();
    case nlohmann::json::value_t::boolean: return Value(json.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(json.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
        // Beyond the signed range a number is kept as a double rather than wrapped.
        const auto n = json.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<double>(n));
        return Value(static_cast<std::int64_t>(n));
    }
    case nlohmann::json::value_t::number_float: return Value(json.get<double>());
    case nlohmann::json::value_t::string: return Value(json.get<std::string>());
    case nlohmann::json::value_t::array: {
        List out;
        for (const auto& item : json) out.push_back(fromJson(item));
        return Value(std::move(out));
    }
    case nlohmann::json::value_t::object: {
        Map out;
        for (const auto& [k, v] : json.items()) out.emplace_back(Value(k), fromJson(v));
        return Value(std::move(out));
    }
    default: throw CodecError("unsupported JSON value");
    }
}

namespace {
Bytes toBytes(const nlohmann::json& json) {
    std::string text;
    try {
        text = json.dump();
    } catch (const nlohmann::json::type_error&) {
        throw CodecError("JSON cannot carry text that is not UTF-8");
    }
    return Bytes(text.begin(), text.end());
}

nlohmann::json parse(const Bytes& bytes) {
    auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded()) throw CodecError("message is not valid JSON");
    return json;
}
}  // namespace

Bytes JsonMethodCodec::encodeMethodCall(const MethodCall& call) {
    return toBytes({{"method", call.method}, {"args", toJson(call.arguments)}});
}

MethodCall JsonMethodCodec::decodeMethodCall(const Bytes& message) {
    const auto json = parse(message);
    if (!json.is_object() || !json.contains("method") || !json["method"].is_string())
        throw CodecError("method call without a method name");
    return MethodCall{json["method"].get<std::string>(), json.contains("args") ? fromJson(json["args"]) : Value()};
}

Bytes JsonMethodCodec::encodeReply(const MethodReply& reply) {
    try {
        if (auto* s = std::get_if<SuccessReply>(&reply)) return toBytes(nlohmann::json::array({toJson(s->value)}));
        if (auto* e = std::get_if<ErrorReply>(&reply))
            return toBytes(nlohmann::json::array({e->code, e->message, e->details ? toJson(*e->details) : nullptr}));
        return {};
    } catch (const CodecError&) {
        // Nothing of the answer is repeated in its place.
    }
    return toBytes(nlohmann::json::array({kUnencodableReplyCode, kUnencodableReplyMessage, nullptr}));
}

MethodReply JsonMethodCodec::decodeReply(const Bytes& reply) {
    if (reply.empty()) return NotImplementedReply{};
    const auto json = parse(reply);
    if (json.is_array() && json.size() == 1) return SuccessReply{fromJson(json[0])};
    if (json.is_array() && json.size() == 3 && json[0].is_string() && json[1].is_string()) {
        std::optional<Value> details;
        if (!json[2].is_null()) details = fromJson(json[2]);
        return ErrorReply{json[0].get<std::string>(), json[1].get<std::string>(), std::move(details)};
    }
    throw CodecError("malformed reply envelope");
}

}  // namespace platform::ui_engine
