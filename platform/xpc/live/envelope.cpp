#include "platform/xpc/live/envelope.h"

namespace platform::xpc {
namespace {

using Json = nlohmann::json;

std::optional<std::uint64_t> idOf(const Json& value) {
    auto it = value.find("id");
    if (it == value.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

}  // namespace

// Every message is wrapped here, so the objects are set field by field: a braced
// list would first build a two-element array for each field.
Json Envelope::request(std::uint64_t id, bool wantsReply, Message body) {
    Json value = Json::object();
    value["id"] = id;
    value["reply"] = wantsReply;
    value["body"] = std::move(body);
    return value;
}

Json Envelope::greeting() { return Json{{"hello", true}}; }

Json Envelope::reply(std::uint64_t id, Message body) {
    Json value = Json::object();
    value["id"] = id;
    value["body"] = std::move(body);
    return value;
}

Json Envelope::failure(std::uint64_t id, std::string reason) {
    return Json{{"id", id}, {"error", std::move(reason)}};
}

std::optional<Envelope::Request> Envelope::parseRequest(Json value) {
    if (!value.is_object()) return std::nullopt;
    const auto id = idOf(value);
    auto wantsReply = value.find("reply");
    auto body = value.find("body");
    if (!id || wantsReply == value.end() || !wantsReply->is_boolean() || body == value.end()) return std::nullopt;
    return Request{*id, wantsReply->get<bool>(), std::move(*body)};
}

std::optional<Envelope::Answer> Envelope::parseAnswer(Json value) {
    if (!value.is_object()) return std::nullopt;
    if (auto hello = value.find("hello"); hello != value.end()) {
        if (hello->is_boolean() && hello->get<bool>()) return Greeting{};
        return std::nullopt;
    }
    const auto id = idOf(value);
    if (!id) return std::nullopt;
    if (auto body = value.find("body"); body != value.end()) return Reply{*id, std::move(*body)};
    if (auto reason = value.find("error"); reason != value.end() && reason->is_string())
        return Failure{*id, reason->get<std::string>()};
    return std::nullopt;
}

}  // namespace platform::xpc
