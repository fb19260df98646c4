// Values with keys of any type, and the JSON method codec's wire form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui_engine/json_method_codec.h"

namespace ui = platform::ui_engine;

namespace {

std::string text(const ui::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
ui::Bytes bytes(const std::string& text) { return ui::Bytes(text.begin(), text.end()); }

TEST(Value, MapKeysMayBeAnyValue) {
    const ui::Value map(ui::Map{
        {ui::Value(1), ui::Value("one")},
        {ui::Value(true), ui::Value("yes")},
        {ui::Value(ui::List{ui::Value("a")}), ui::Value(2.5)},
        {ui::Value("1"), ui::Value("string one")},
        {ui::Value(), ui::Value("null key")},
    });
    ASSERT_TRUE(map.isMap());
    EXPECT_EQ(map.asMap().size(), 5u);
    // Lookup by string finds only the string key, not the integer 1 beside it.
    ASSERT_NE(map.find("1"), nullptr);
    EXPECT_EQ(*map.find("1"), ui::Value("string one"));
    EXPECT_EQ(map.find("true"), nullptr);
    EXPECT_EQ(ui::describe(map),
              R"({1: "one", true: "yes", ["a"]: 2.5, "1": "string one", null: "null key"})");

    // Keys of different types are different keys.
    EXPECT_NE(ui::Value(ui::Map{{ui::Value(1), ui::Value()}}), ui::Value(ui::Map{{ui::Value("1"), ui::Value()}}));
}

TEST(JsonMethodCodec, MethodCallsRoundTrip) {
    const std::vector<ui::MethodCall> calls = {
        // JSON objects are unordered: the keys come back sorted, so they are sorted here.
        {"on", ui::Value(ui::Map{{"dnsMode", ui::Value()}, {"tlsMode", "1"}, {"useProxy", "true"}})},
        {"get_status", ui::Value()},
        {"nested", ui::Value(ui::List{1, 2.5, "three", false, ui::Value(ui::Map{{"k", ui::Value(ui::List{})}})})},
        {"big", ui::Value(std::int64_t{9'007'199'254'740'993})},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.method);
        const auto decoded = ui::JsonMethodCodec::decodeMethodCall(ui::JsonMethodCodec::encodeMethodCall(call));
        EXPECT_EQ(decoded.method, call.method);
        EXPECT_EQ(decoded.arguments, call.arguments) << ui::describe(decoded.arguments);
    }
    EXPECT_EQ(text(ui::JsonMethodCodec::encodeMethodCall({"on", ui::Value(ui::Map{{"tlsMode", "1"}})})),
              R"({"args":{"tlsMode":"1"},"method":"on"})");
    // A call without arguments has null arguments.
    EXPECT_EQ(ui::JsonMethodCodec::decodeMethodCall(bytes(R"({"method":"print"})")).arguments, ui::Value());
}

TEST(JsonMethodCodec, RepliesUseTheirEnvelopes) {
    struct Case {
        ui::MethodReply reply;
        std::string wire;
    };
    const std::vector<Case> cases = {
        {ui::SuccessReply{ui::Value()}, "[null]"},
        {ui::SuccessReply{ui::Value(true)}, "[true]"},
        {ui::SuccessReply{ui::Value("1.2.3")}, R"(["1.2.3"])"},
        {ui::SuccessReply{ui::Value(ui::List{1, 2})}, "[[1,2]]"},
        {ui::ErrorReply{"xpc_connection_error", "Helper connection error. refused", std::nullopt},
         R"(["xpc_connection_error","Helper connection error. refused",null])"},
        {ui::ErrorReply{"TIMEOUT", "timed out", ui::Value(ui::Map{{"after", 5}})},
         R"(["TIMEOUT","timed out",{"after":5}])"},
        {ui::NotImplementedReply{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ui::describe(c.reply));
        const auto wire = ui::JsonMethodCodec::encodeReply(c.reply);
        EXPECT_EQ(text(wire), c.wire);
        EXPECT_EQ(ui::JsonMethodCodec::decodeReply(wire), c.reply);
    }
}

TEST(JsonMethodCodec, RefusesWhatJsonCannotCarryAndMalformedInput) {
    const ui::Value intKey(ui::Map{{ui::Value(7), ui::Value("seven")}});
    const ui::Value nested(ui::List{ui::Value(ui::Map{{"ok", ui::Value(ui::Map{{ui::Value(false), ui::Value()}})}})});
    const ui::Value notUtf8("1.0\xff");
    for (const auto& value : {intKey, nested, notUtf8})
        EXPECT_THROW(ui::JsonMethodCodec::encodeMethodCall({"m", value}), ui::CodecError);

    for (const std::string wire : {"{", R"({"args":{}})", R"({"method":7})", "[1,2]", R"("text")"})
        EXPECT_THROW(ui::JsonMethodCodec::decodeMethodCall(bytes(wire)), ui::CodecError) << wire;
    for (const std::string wire : {"[", "{}", "[1,2]", R"([1,"message",null])", "[]"})
        EXPECT_THROW(ui::JsonMethodCodec::decodeReply(bytes(wire)), ui::CodecError) << wire;
}

TEST(JsonMethodCodec, AnAnswerItCannotEncodeBecomesAnErrorAnswer) {
    const ui::MethodReply unencodable[] = {
        ui::SuccessReply{ui::Value(ui::Map{{ui::Value(7), ui::Value("seven")}})},
        ui::SuccessReply{ui::Value("1.0\xff")},
        ui::ErrorReply{"c", "m", ui::Value(ui::List{ui::Value("\xc3")})},
        ui::ErrorReply{"c", "bad \xed\xa0\x80 text", std::nullopt},
    };
    for (const auto& reply : unencodable) {
        SCOPED_TRACE(ui::describe(reply));
        const auto decoded = ui::JsonMethodCodec::decodeReply(ui::JsonMethodCodec::encodeReply(reply));
        EXPECT_EQ(decoded, (ui::MethodReply{ui::ErrorReply{ui::kUnencodableReplyCode, ui::kUnencodableReplyMessage,
                                                          std::nullopt}}));
    }
}

}  // namespace
