// The console's input: bytes split into lines (in pieces of sizes the input
// chooses), each line parsed as a request and handed to an engine whose one channel
// answers every call with its own arguments.
//
// Properties: the splitter gives the lines a plain split at '\n' gives, however the
// bytes arrive, and a line over the limit comes out once, marked, holding only its
// head; every line that is not blank gets exactly one answer, a JSON object that
// starts with the request's id (or null) and is valid UTF-8; a refusal is a
// BAD_REQUEST error; an accepted call's answer carries its arguments unchanged.
//
// Input: the first byte picks the piece sizes; the rest is the console's input.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/live/front_end_protocol.h"
#include "platform/live/line_splitter.h"
#include "platform/ui_engine/json_method_codec.h"
#include "platform/ui_engine/json_value.h"
#include "platform/ui_engine/view_controller.h"

namespace {

namespace ui = platform::ui_engine;
namespace protocol = platform::live::front_end;
using platform::live::LineSplitter;
using nlohmann::json;

constexpr const char* kChannel = "com.vandrel.app/vpn";

std::vector<LineSplitter::Line> splitInPieces(std::string_view input, std::size_t piece, std::size_t maxLength,
                                              std::size_t headLength) {
    LineSplitter splitter(maxLength, headLength);
    std::vector<LineSplitter::Line> lines;
    for (std::size_t offset = 0; offset < input.size(); offset += piece)
        for (auto& line : splitter.feed(input.substr(offset, piece))) lines.push_back(std::move(line));
    if (auto last = splitter.finish()) lines.push_back(std::move(*last));
    return lines;
}

// The lines of `input` as a plain split gives them, each cut to its head when over
// `maxLength`.
std::vector<LineSplitter::Line> plainSplit(std::string_view input, std::size_t maxLength, std::size_t headLength) {
    std::vector<LineSplitter::Line> lines;
    while (!input.empty()) {
        const auto end = std::min(input.find('\n'), input.size());
        const auto text = input.substr(0, end);
        const bool tooLong = text.size() > maxLength;
        lines.push_back({std::string(tooLong ? text.substr(0, headLength) : text), tooLong});
        input.remove_prefix(std::min(end + 1, input.size()));
    }
    return lines;
}

std::shared_ptr<ui::ViewController> echoingEngine() {
    auto controller = std::make_shared<ui::ViewController>();
    controller->engine().setMessageHandler(kChannel, [](const ui::Bytes& message, ui::BinaryReply reply) {
        const auto call = ui::JsonMethodCodec::decodeMethodCall(message);
        reply(ui::JsonMethodCodec::encodeReply(ui::SuccessReply{call.arguments}));
    });
    return controller;
}

void checkAnswer(const std::string& text, const json& id) {
    const auto answer = ui::parseJson(text);  // throws, and so fails, when it is not valid UTF-8 JSON
    VANDREL_FUZZ_CHECK(answer.is_object());
    VANDREL_FUZZ_CHECK(text.rfind("{\"id\":", 0) == 0);
    const auto& answeredId = answer.at("id");
    VANDREL_FUZZ_CHECK(answeredId.is_null() || answeredId.is_string() || answeredId.is_number_integer());
    if (!id.is_discarded()) VANDREL_FUZZ_CHECK(answeredId.is_null() || answeredId == id);
}

void handleLine(const std::string& line, const std::shared_ptr<ui::ViewController>& controller) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    std::vector<std::string> answers;
    const protocol::AnswerWriter write = [&](const std::string& text) { answers.push_back(text); };
    const auto message = protocol::parseMessage(line, "line", write);
    if (!message) {
        VANDREL_FUZZ_CHECK(answers.size() == 1);
        checkAnswer(answers.front(), json(json::value_t::discarded));
        VANDREL_FUZZ_CHECK(ui::parseJson(answers.front()).at("error").at("code") == protocol::kRefusalCode);
        return;
    }
    VANDREL_FUZZ_CHECK(message->is_object() && answers.empty());
    protocol::handleRequest(*message, controller, write);
    VANDREL_FUZZ_CHECK(answers.size() == 1);
    const json id = message->value("id", json());
    const auto answer = ui::parseJson(answers.front());
    if (answer.contains("result")) {
        // Delivered: answered by the echo, with the id the request gave.
        VANDREL_FUZZ_CHECK(answer.at("id") == id);
        VANDREL_FUZZ_CHECK(message->at("channel") == kChannel);
        const json args = message->contains("args") ? ui::toJson(ui::fromJson(message->at("args"))) : json();
        VANDREL_FUZZ_CHECK(answer.at("result") == args);
    } else if (answer.contains("notImplemented")) {
        VANDREL_FUZZ_CHECK(answer.at("id") == id && message->at("channel") != kChannel);
    } else {
        VANDREL_FUZZ_CHECK(answer.at("error").at("code") == protocol::kRefusalCode);
    }
    checkAnswer(answers.front(), id.is_string() || id.is_number_integer() ? id : json(json::value_t::discarded));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] == 0 ? size : data[0];
    const auto input = fuzz::textOf(data + 1, size - 1);

    // Small limits, so that lines over them are common.
    constexpr std::size_t kSmallLimit = 96, kSmallHead = 24;
    VANDREL_FUZZ_CHECK(splitInPieces(input, piece, kSmallLimit, kSmallHead) == plainSplit(input, kSmallLimit, kSmallHead));

    static const auto controller = echoingEngine();
    const auto lines = splitInPieces(input, piece, protocol::kMaxRequestBytes, protocol::kIdSearchLength);
    VANDREL_FUZZ_CHECK(lines == plainSplit(input, protocol::kMaxRequestBytes, protocol::kIdSearchLength));
    for (const auto& line : lines) handleLine(line.text, controller);
    return 0;
}
