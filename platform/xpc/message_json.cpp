/*
 * Converts a message tree to nlohmann's JSON tree and back by recursion: each direction picks its
 * case by the value's kind and calls itself for array items and object fields. No state is kept,
 * and the calls go as deep as the value nests.
 */
#include "platform/xpc/message_json.h"

namespace platform::xpc {

using Json = nlohmann::json;

Json toJson(const Message& message) {
    switch (message.kind()) {
        case Message::Kind::Null:
            return nullptr;
        case Message::Kind::Boolean:
            return *message.asBoolean();
        case Message::Kind::Integer:
            // Signed first, so 5 becomes a signed JSON number; only an integer that asInt64 does
            // not give, such as 2^63, goes on as unsigned.
            if (auto n = message.asInt64()) return *n;
            return *message.asUint64();
        case Message::Kind::Float:
            return *message.asDouble();
        case Message::Kind::String:
            return *message.asString();
        case Message::Kind::Bytes:
            return Json::binary(*message.asBytes());
        case Message::Kind::Array: {
            Json items = Json::array();
            for (const auto& item : *message.asArray()) items.push_back(toJson(item));
            return items;
        }
        case Message::Kind::Object: {
            Json fields = Json::object();
            // Assignment by key: when a message has the same key twice, the later field replaces
            // the earlier one.
            for (const auto& field : *message.asObject()) fields[field.key] = toJson(field.value);
            return fields;
        }
    }
    return nullptr;
}

Message fromJson(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>();
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>();
        case Json::value_t::number_float:
            return value.get<double>();
        case Json::value_t::string:
            // Borrows the string inside the JSON value, sparing the temporary copy that get would
            // make.
            return value.get_ref<const std::string&>();
        case Json::value_t::binary:
            return Message::byteString(value.get_binary());
        case Json::value_t::array: {
            Message::Array items;
            items.reserve(value.size());
            for (const auto& item : value) items.push_back(fromJson(item));
            return Message::array(std::move(items));
        }
        case Json::value_t::object: {
            Message::Object fields;
            fields.reserve(value.size());
            // nlohmann's default object is a sorted map, so the fields come in key order, each key
            // once.
            for (const auto& [key, item] : value.items()) fields.push_back({key, fromJson(item)});
            return Message::object(std::move(fields));
        }
        case Json::value_t::null:
        case Json::value_t::discarded:
            break;
    }
    return nullptr;
}

}  // namespace platform::xpc
