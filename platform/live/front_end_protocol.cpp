/*
 * Translates between the front ends' JSON text and the engine's encoded calls and replies. A
 * request passes through parseMessage and then handleRequest, which checks its shape, encodes it
 * for the engine and turns the reply's bytes into answer text. Whichever step refuses a request
 * also sends the refusal, so a caller that gets nothing back must not answer again. For text that
 * does not parse, a streaming reader looks for the id near its start, so that the refusal can
 * still be matched to its request.
 */
#include "platform/live/front_end_protocol.h"

#include "platform/ui_engine/json_value.h"

namespace platform::live::front_end {
namespace ui = ui_engine;
using nlohmann::json;

namespace {
json replyBody(const ui::MethodReply& reply) {
    if (auto* s = std::get_if<ui::SuccessReply>(&reply)) return {{"result", ui::toJson(s->value)}};
    if (auto* e = std::get_if<ui::ErrorReply>(&reply))
        return {{"error",
                 {{"code", e->code}, {"message", e->message}, {"details", e->details ? ui::toJson(*e->details) : json()}}}};
    return {{"notImplemented", true}};
}

// The library counts unsigned values as integers too, but reads one too large for 64 bits, such as
// 18446744073709551616, as a float, which is refused here.
bool isAcceptedId(const json& id) { return id.is_null() || id.is_string() || id.is_number_integer(); }

// Reads the first "id" member of the outer object and stops there.
class LeadingIdReader : public nlohmann::json_sax<json> {
public:
    json id() const { return id_; }

    bool null() override { return scalar(json()); }
    bool boolean(bool) override { return scalar(json()); }
    bool number_integer(number_integer_t n) override { return scalar(n); }
    bool number_unsigned(number_unsigned_t n) override { return scalar(n); }
    bool number_float(number_float_t, const string_t&) override { return scalar(json()); }
    bool string(string_t& s) override { return scalar(s); }
    bool binary(binary_t&) override { return scalar(json()); }
    bool start_object(std::size_t) override { return open(); }
    // An array as the outermost value ends the parse, since it has no id member of its own.
    bool start_array(std::size_t) override { return depth_ > 0 && open(); }
    bool key(string_t& k) override {
        // Only a key directly in the outer object counts. In {"a":{"id":1},"id":7} the first id is
        // met at depth 2 and passed over, then 7 is kept at depth 1.
        idFollows_ = depth_ == 1 && k == "id";
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // Ends the parse without throwing; the id stays null, as finding one would have stopped the
    // parse earlier.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Stops at the id's value, whatever it is: only a string or an integer is kept.
    bool scalar(json value) {
        if (depth_ == 1 && idFollows_) {
            if (value.is_string() || value.is_number_integer()) id_ = std::move(value);
            return false;
        }
        return depth_ > 0;
    }
    bool open() {
        // An id that is an object or array ends the search, leaving null.
        if (depth_ == 1 && idFollows_) return false;
        ++depth_;
        idFollows_ = false;
        return true;
    }
    // Returns false when the outer object closes, so nothing after it is read.
    bool close() { return --depth_ > 0; }

    int depth_ = 0;
    bool idFollows_ = false;
    json id_;
};
}  // namespace

// Indent -1 gives compact text, and control characters in strings are escaped, so the result holds
// no raw newline and fits a carrier that sends lines.
std::string textOf(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string answerText(const json& id, const ui::MethodReply& reply) {
    // The id first, so that a reader can tell answers by their start.
    const std::string rest = textOf(replyBody(reply));  // {"result":...}
    // Drops the body's opening brace and puts the id in its place: id 1 and {"result":5} give
    // {"id":1,"result":5}. This needs a body with at least one member, which replyBody provides in
    // each case.
    return "{\"id\":" + textOf(id) + "," + rest.substr(1);
}

std::string refusalText(const json& id, const std::string& message) {
    return answerText(id, ui::ErrorReply{kRefusalCode, message, std::nullopt});
}

std::optional<std::string> hostCallText(const std::string& channel, const ui::Bytes& message) {
    try {
        const auto call = ui::JsonMethodCodec::decodeMethodCall(message);
        return textOf({{"channel", channel}, {"method", call.method}, {"args", ui::toJson(call.arguments)}});
    } catch (const ui::CodecError&) {
        return std::nullopt;  // the host's own call, which its codec would not have encoded
    }
}

json leadingId(std::string_view text) {
    text = text.substr(0, kIdSearchLength);
    LeadingIdReader reader;
    // The result is ignored because the reader also returns false on success, to stop at the id.
    // The last argument turns off the check that the input ends after the value.
    json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, false);
    return reader.id();
}

std::optional<json> parseMessage(std::string_view text, const char* what, const AnswerWriter& answer) {
    // The size is checked before parsing, so an over-long text costs no more than the search for
    // its id.
    if (text.size() > kMaxRequestBytes) {
        answer(refusalText(leadingId(text),
                           std::string("the ") + what + " is longer than " + std::to_string(kMaxRequestBytes) + " bytes"));
        return std::nullopt;
    }
    json message;
    try {
        message = ui::parseJson(text, 1);
    } catch (const ui::CodecError& e) {
        answer(refusalText(leadingId(text), e.what()));
        return std::nullopt;
    }
    if (!message.is_object()) {
        answer(refusalText(nullptr, std::string("each ") + what + " must be one JSON object"));
        return std::nullopt;
    }
    return message;
}

void handleRequest(const json& request, const std::shared_ptr<ui::ViewController>& controller, AnswerWriter answer) {
    // A missing id becomes null, which is accepted, and the answer then carries a null id.
    const json id = request.value("id", json());
    // The answer carries null here, because an unacceptable id is not repeated.
    if (!isAcceptedId(id)) return answer(refusalText(nullptr, "an id must be a string or an integer of at most 64 bits"));
    if (!request.contains("channel") || !request["channel"].is_string() || !request.contains("method") ||
        !request["method"].is_string()) {
        return answer(refusalText(id, "a request needs a \"channel\" and a \"method\""));
    }
    if (!controller) return answer(refusalText(id, "the interface is not ready"));
    ui::MethodCall call{request["method"].get<std::string>(), ui::Value()};
    try {
        if (request.contains("args")) call.arguments = ui::fromJson(request["args"]);
    } catch (const ui::CodecError& e) {
        return answer(refusalText(id, e.what()));
    }
    // `answer` is moved only at this point; the refusals above still need it.
    controller->engine().deliver(request["channel"].get<std::string>(), ui::JsonMethodCodec::encodeMethodCall(call),
                                 [id, answer = std::move(answer)](const ui::Bytes& bytes) {
                                     ui::MethodReply reply;
                                     try {
                                         reply = ui::JsonMethodCodec::decodeReply(bytes);
                                     } catch (const ui::CodecError&) {
                                         // A reply that cannot be decoded becomes an error, so the
                                         // request is still answered.
                                         reply = ui::ErrorReply{ui::kUnencodableReplyCode,
                                                                ui::kUnencodableReplyMessage, std::nullopt};
                                     }
                                     answer(answerText(id, reply));
                                 });
}

}  // namespace platform::live::front_end
