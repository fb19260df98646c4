/*
 * Turns method calls and replies into JSON bytes and back by way of Value. On the way out toJson
 * builds the tree and toBytes writes it; on the way in parseJson checks the text and its depth
 * before fromJson builds the Value. Both conversions recurse, so both enforce kMaxValueDepth.
 * Input that breaks a rule raises CodecError, while encodeReply turns that error into a fixed
 * reply.
 */
#include "platform/ui_engine/json_method_codec.h"

#include "platform/ui_engine/json_value.h"

#include <cstdint>
#include <string>

#include "platform/foundation/utf8_text.h"

namespace platform::ui_engine {

namespace {
const std::string kTooDeep =
    "a value nests arrays and objects deeper than " + std::to_string(kMaxValueDepth) + " levels";

// Thrown from the parser's callback, which has no other way to stop it.
struct NestedTooDeep {};

// level is the number of arrays and objects around this value. Were the limit 2, [[1]] would pass,
// its number sitting at level 2, while [[[1]]] would throw at the third array.
nlohmann::json toJsonAt(const Value& value, int level) {
    return std::visit(
        [level](const auto& x) -> nlohmann::json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
            else if constexpr (std::is_same_v<T, List> || std::is_same_v<T, Map>) {
                if (level >= kMaxValueDepth) throw CodecError(kTooDeep);
                if constexpr (std::is_same_v<T, List>) {
                    auto out = nlohmann::json::array();
                    for (const auto& item : x) out.push_back(toJsonAt(item, level + 1));
                    return out;
                } else {
                    auto out = nlohmann::json::object();
                    for (const auto& [k, v] : x) {
                        // Refused rather than converted: as text, the integer key 1 and the string
                        // key "1" would fall together and one entry would be lost.
                        if (!k.isString()) throw CodecError("JSON cannot carry a map key that is not a string");
                        out[k.asString()] = toJsonAt(v, level + 1);
                    }
                    return out;
                }
            } else return x;
        },
        value.storage());
}

Value fromJsonAt(const nlohmann::json& json, int level) {
    switch (json.type()) {
    case nlohmann::json::value_t::null: return Value();
    case nlohmann::json::value_t::boolean: return Value(json.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(json.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
        // Beyond the signed range a number is kept as a double rather than wrapped.
        const auto n = json.get<std::uint64_t>();
        // 9223372036854775807 stays an integer, while 9223372036854775808 becomes a double.
        // Doubles of that size lie 2048 apart, so the last digits of larger numbers can change.
        if (n > static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<double>(n));
        return Value(static_cast<std::int64_t>(n));
    }
    case nlohmann::json::value_t::number_float: return Value(json.get<double>());
    case nlohmann::json::value_t::string: return Value(json.get<std::string>());
    case nlohmann::json::value_t::array: {
        if (level >= kMaxValueDepth) throw CodecError(kTooDeep);
        List out;
        for (const auto& item : json) out.push_back(fromJsonAt(item, level + 1));
        return Value(std::move(out));
    }
    case nlohmann::json::value_t::object: {
        if (level >= kMaxValueDepth) throw CodecError(kTooDeep);
        Map out;
        for (const auto& [k, v] : json.items()) out.emplace_back(Value(k), fromJsonAt(v, level + 1));
        return Value(std::move(out));
    }
    default: throw CodecError("unsupported JSON value");
    }
}
}  // namespace

nlohmann::json parseJson(std::string_view text, int envelopeLevels) {
    // Replacing invalid sequences leaves valid text as it was, so any difference means the input
    // was malformed.
    if (foundation::utf8ReplacingInvalid(text) != text) throw CodecError("the text is not valid UTF-8");
    // The parser would take a NUL byte for the end of the text.
    if (text.find('\0') != std::string_view::npos) throw CodecError("the text holds a NUL byte");
    // The envelope's own levels are added so that they are not charged to the value inside.
    const int maxDepth = kMaxValueDepth + envelopeLevels;
    // The parser itself keeps its own stack; the callback stops it at the first
    // array or object past the limit, before anything deeper is built.
    const auto limitDepth = [maxDepth](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                           event == nlohmann::json::parse_event_t::array_start;
        // depth counts the containers already open, so the outermost starts at 0. With one
        // envelope level a value's own outermost array starts at 1, which leaves it exactly
        // kMaxValueDepth levels, as in fromJsonAt.
        if (opens && depth >= maxDepth) throw NestedTooDeep{};
        return true;
    };
    nlohmann::json json;
    try {
        // The last argument turns off the parser's exceptions: a syntax error comes back as a
        // discarded value, checked below, while NestedTooDeep still passes through.
        json = nlohmann::json::parse(text.begin(), text.end(), limitDepth, false);
    } catch (const NestedTooDeep&) {
        throw CodecError(kTooDeep);
    }
    if (json.is_discarded()) throw CodecError("the text is not valid JSON");
    return json;
}

nlohmann::json toJson(const Value& value) { return toJsonAt(value, 0); }

Value fromJson(const nlohmann::json& json) { return fromJsonAt(json, 0); }

namespace {
Bytes toBytes(const nlohmann::json& json) {
    std::string text;
    try {
        // By default dump() throws on a string that is not UTF-8, which is where such text in an
        // outgoing value is found.
        text = json.dump();
    } catch (const nlohmann::json::type_error&) {
        throw CodecError("JSON cannot carry text that is not UTF-8");
    }
    return Bytes(text.begin(), text.end());
}

// Calls and replies hold their values one level down: {"method": m, "args": a}, [v].
nlohmann::json parseMessage(const Bytes& bytes) {
    return parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 1);
}
}  // namespace

Bytes JsonMethodCodec::encodeMethodCall(const MethodCall& call) {
    // A braced list made up of pairs that each start with a string becomes a JSON object, not an
    // array.
    return toBytes({{"method", call.method}, {"args", toJson(call.arguments)}});
}

MethodCall JsonMethodCodec::decodeMethodCall(const Bytes& message) {
    // Checked before parsing, so an oversized message costs no parse.
    if (message.size() > kMaxMethodCallBytes) throw CodecError("method call longer than the limit");
    const auto json = parseMessage(message);
    if (!json.is_object() || !json.contains("method") || !json["method"].is_string())
        throw CodecError("method call without a method name");
    // A call without "args" decodes to a null Value, the same as one with "args": null. Other keys
    // are ignored.
    return MethodCall{json["method"].get<std::string>(), json.contains("args") ? fromJson(json["args"]) : Value()};
}

// The shape tells the kinds apart: one element for success, three for an error, no bytes for not
// implemented. A value JSON cannot carry, such as a map with an integer key, is answered with the
// fixed error, so the caller still gets a reply.
Bytes JsonMethodCodec::encodeReply(const MethodReply& reply) {
    try {
        // array() is spelled out because a bare braced list is open to guessing: a value such as
        // ["a", 1] could be taken for a key and its value and sent as {"a": 1}.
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
    const auto json = parseMessage(reply);
    if (json.is_array() && json.size() == 1) return SuccessReply{fromJson(json[0])};
    if (json.is_array() && json.size() == 3 && json[0].is_string() && json[1].is_string()) {
        std::optional<Value> details;
        // Missing details are sent as null, so details that held a null Value also come back as
        // missing.
        if (!json[2].is_null()) details = fromJson(json[2]);
        return ErrorReply{json[0].get<std::string>(), json[1].get<std::string>(), std::move(details)};
    }
    // Reached by valid JSON of another shape, such as [], a two-element array or an error whose
    // code is not a string.
    throw CodecError("malformed reply envelope");
}

}  // namespace platform::ui_engine
