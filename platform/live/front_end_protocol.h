#pragma once
// What the live front ends (the console and the window's page) speak with the
// host, each over its own carrier (lines, script messages):
//   request   {"id": 1, "channel": "com.vandrel.app/vpn", "method": "on", "args": {...}}
//   answer    {"id": 1, "result": ...} | {"id": 1, "error": {"code", "message", "details"}}
//             | {"id": 1, "notImplemented": true}
//   host call {"channel": ..., "method": ..., "args": ...}  (the host's own calls; no answer)
// Requests are hostile: a text longer than kMaxRequestBytes, not UTF-8, holding a
// NUL byte, nesting values deeper than the engine's limit, or whose id is neither a
// string nor an integer of 64 bits is refused with an error answer of code
// kRefusalCode. Every request gets exactly one answer. Nothing a request carries,
// other than its id, is echoed or logged.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ui_engine/binary_messenger.h"
#include "platform/ui_engine/json_method_codec.h"
#include "platform/ui_engine/method_reply.h"
#include "platform/ui_engine/view_controller.h"

namespace platform::live::front_end {

inline constexpr std::size_t kMaxRequestBytes = ui_engine::JsonMethodCodec::kMaxMethodCallBytes;
// An over-long request's id is read from this much of its start, or not at all.
inline constexpr std::size_t kIdSearchLength = 4096;
inline constexpr const char* kRefusalCode = "BAD_REQUEST";
// The answer to a call the host had not answered when it ended.
inline constexpr const char* kEndedCode = "TERMINATED";
inline constexpr const char* kEndedMessage = "the host ended before it answered";

// Writes one answer's text; called once per request, from any thread.
using AnswerWriter = std::function<void(const std::string& text)>;

// JSON text of `value`; a byte that is not UTF-8 is replaced, never refused.
std::string textOf(const nlohmann::json& value);
std::string answerText(const nlohmann::json& id, const ui_engine::MethodReply& reply);
std::string refusalText(const nlohmann::json& id, const std::string& message);
// A host call as the front end shows it; nothing when the codec cannot read it.
std::optional<std::string> hostCallText(const std::string& channel, const ui_engine::Bytes& message);

// The id of a request that is not parsed whole (too long, too deep, not JSON): the
// first "id" member of the outer object, when it is a string or an integer and
// comes within the first kIdSearchLength bytes; null otherwise.
nlohmann::json leadingId(std::string_view text);

// Parses a message's text into its JSON object, `what` naming the carrier's unit
// ("line", "message") in a refusal. A refused text gets its answer here, and
// nothing is returned.
std::optional<nlohmann::json> parseMessage(std::string_view text, const char* what, const AnswerWriter& answer);

// Refuses a request, or delivers it to `controller`'s engine (none: the interface
// is not ready, which is refused too). `answer` gets the one answer.
void handleRequest(const nlohmann::json& request, const std::shared_ptr<ui_engine::ViewController>& controller,
                   AnswerWriter answer);

}  // namespace platform::live::front_end
