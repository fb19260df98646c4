// The JSON method codec over text from the interface, read both as a method call
// and as a reply.
//
// Properties: only CodecError refuses; what decodes was valid UTF-8 without a NUL
// byte and within the size limit, nests its values no deeper than the limit, and
// encodes to text that decodes to the same call or reply.
#include <algorithm>
#include <optional>

#include "fuzz/fuzz_check.h"
#include "platform/foundation/utf8_text.h"
#include "platform/ui_engine/json_method_codec.h"
#include "platform/ui_engine/json_value.h"

namespace {

namespace ui = platform::ui_engine;

int depthOf(const ui::Value& value) {
    int deepest = 0;
    if (value.isList())
        for (const auto& item : value.asList()) deepest = std::max(deepest, depthOf(item));
    else if (value.isMap())
        for (const auto& [key, item] : value.asMap()) deepest = std::max({deepest, depthOf(key), depthOf(item)});
    else
        return 0;
    return deepest + 1;
}

void checkAcceptedText(std::string_view text) {
    VANDREL_FUZZ_CHECK(platform::foundation::utf8ReplacingInvalid(text) == text);
    VANDREL_FUZZ_CHECK(text.find('\0') == std::string_view::npos);
}

void checkCall(const ui::Bytes& message, std::string_view text) {
    std::optional<ui::MethodCall> call;
    try {
        call = ui::JsonMethodCodec::decodeMethodCall(message);
    } catch (const ui::CodecError&) {
        return;
    }
    checkAcceptedText(text);
    VANDREL_FUZZ_CHECK(message.size() <= ui::JsonMethodCodec::kMaxMethodCallBytes);
    VANDREL_FUZZ_CHECK(depthOf(call->arguments) <= ui::kMaxValueDepth);
    const auto again = ui::JsonMethodCodec::decodeMethodCall(ui::JsonMethodCodec::encodeMethodCall(*call));
    VANDREL_FUZZ_CHECK(again.method == call->method);
    VANDREL_FUZZ_CHECK(again.arguments == call->arguments);
}

void checkReply(const ui::Bytes& message, std::string_view text) {
    std::optional<ui::MethodReply> reply;
    try {
        reply = ui::JsonMethodCodec::decodeReply(message);
    } catch (const ui::CodecError&) {
        return;
    }
    checkAcceptedText(text);
    if (const auto* success = std::get_if<ui::SuccessReply>(&*reply))
        VANDREL_FUZZ_CHECK(depthOf(success->value) <= ui::kMaxValueDepth);
    if (const auto* error = std::get_if<ui::ErrorReply>(&*reply); error && error->details)
        VANDREL_FUZZ_CHECK(depthOf(*error->details) <= ui::kMaxValueDepth);
    VANDREL_FUZZ_CHECK(ui::JsonMethodCodec::decodeReply(ui::JsonMethodCodec::encodeReply(*reply)) == *reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ui::Bytes message(data, data + size);
    checkCall(message, fuzz::textOf(data, size));
    checkReply(message, fuzz::textOf(data, size));
    return 0;
}
