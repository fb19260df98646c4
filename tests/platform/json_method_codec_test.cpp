// Values with keys of any type, and the JSON method codec's wire form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui_engine/json_method_codec.h"
#include "platform/ui_engine/json_value.h"

namespace ui = platform::ui_engine;

namespace {

// Both conversions go by length, so NUL bytes and invalid UTF-8 reach the codec unchanged.
std::string text(const ui::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
ui::Bytes bytes(const std::string& text) { return ui::Bytes(text.begin(), text.end()); }

// `inner` inside `depth` arrays, as JSON text.
std::string nestedText(std::size_t depth, const std::string& inner = "") {
    // For example, nestedText(2) is "[[]]", and a depth of 2 around "1" is "[[1]]".
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// The value of nestedText(depth): `depth` lists, the innermost empty.
ui::Value nestedValue(int depth) {
    // The first list is already one level, so the loop adds depth - 1 more. A depth of 0 would
    // still give one list.
    ui::Value value = ui::List{};
    for (int i = 1; i < depth; ++i) value = ui::Value(ui::List{value});
    return value;
}

TEST(Value, MapKeysMayBeAnyValue) {
    const ui::Value map(ui::Map{
        {ui::Value(1), ui::Value("one")},
        {ui::Value(true), ui::Value("yes")},
        {ui::Value(ui::List{ui::Value("a")}), ui::Value(2.5)},
        {ui::Value("1"), ui::Value("string one")},
        {ui::Value(), ui::Value("null key")},
    });
    ASSERT_TRUE(map.isMap());
    // The keys 1, true and "1" stay three separate entries; none is converted to match another.
    EXPECT_EQ(map.asMap().size(), 5u);
    // Lookup by string finds only the string key, not the integer 1 beside it.
    ASSERT_NE(map.find("1"), nullptr);
    EXPECT_EQ(*map.find("1"), ui::Value("string one"));
    EXPECT_EQ(map.find("true"), nullptr);
    // The entries appear in the order they were given, and strings are quoted, which keeps 1 and
    // "1" apart in the text.
    EXPECT_EQ(ui::describe(map),
              R"({1: "one", true: "yes", ["a"]: 2.5, "1": "string one", null: "null key"})");

    // Keys of different types are different keys.
    EXPECT_NE(ui::Value(ui::Map{{ui::Value(1), ui::Value()}}), ui::Value(ui::Map{{ui::Value("1"), ui::Value()}}));
}

TEST(JsonMethodCodec, MethodCallsRoundTrip) {
    // The big number is 2^53 + 1, which a double cannot hold: passing through one would give
    // 9007199254740992. The round trip therefore shows that integers stay integers.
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
    // A round trip would also pass if both directions used the same wrong member names, so the
    // exact text is checked once.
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
    // The shape alone tells the replies apart: one element is a success, three are an error's
    // code, message and details, and no bytes at all mean not implemented. A success with nothing
    // to return is still "[null]", so it cannot be mistaken for the last.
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
    // An integer key is refused, not turned into "7", which would come back as a different key.
    const ui::Value intKey(ui::Map{{ui::Value(7), ui::Value("seven")}});
    // The bad key sits in a map within a map within a list, so the check has to reach every level.
    const ui::Value nested(ui::List{ui::Value(ui::Map{{"ok", ui::Value(ui::Map{{ui::Value(false), ui::Value()}})}})});
    // The byte 0xff occurs nowhere in valid UTF-8.
    const ui::Value notUtf8("1.0\xff");
    for (const auto& value : {intKey, nested, notUtf8})
        EXPECT_THROW(ui::JsonMethodCodec::encodeMethodCall({"m", value}), ui::CodecError);

    // In order: cut short, no method, a method that is not a string, and two whole JSON values
    // that are not objects.
    for (const std::string wire : {"{", R"({"args":{}})", R"({"method":7})", "[1,2]", R"("text")"})
        EXPECT_THROW(ui::JsonMethodCodec::decodeMethodCall(bytes(wire)), ui::CodecError) << wire;
    // Two elements fit neither envelope, and an error's code must be a string. "[]" is refused as
    // well: only empty input means not implemented.
    for (const std::string wire : {"[", "{}", "[1,2]", R"([1,"message",null])", "[]"})
        EXPECT_THROW(ui::JsonMethodCodec::decodeReply(bytes(wire)), ui::CodecError) << wire;
}

TEST(JsonMethodCodec, ValuesNestAtMostTheLimitEverywhere) {
    const auto call = [](const std::string& args) { return bytes(R"({"method":"m","args":)" + args + "}"); };
    // Exactly at the limit is accepted. The object or array of the message itself is not counted,
    // only the value within it.
    EXPECT_EQ(ui::JsonMethodCodec::decodeMethodCall(call(nestedText(ui::kMaxValueDepth))).arguments,
              nestedValue(ui::kMaxValueDepth));
    EXPECT_EQ(ui::JsonMethodCodec::decodeReply(bytes("[" + nestedText(ui::kMaxValueDepth) + "]")),
              ui::MethodReply(ui::SuccessReply{nestedValue(ui::kMaxValueDepth)}));
    // Far deeper than a parser or a conversion could recurse through, in each place a value sits.
    const std::vector<ui::Bytes> tooDeep = {
        call(nestedText(ui::kMaxValueDepth + 1)),
        call(nestedText(400'000)),
        bytes(R"({"method":"m","other":)" + nestedText(400'000) + "}"),
        bytes("[" + nestedText(400'000) + "]"),
        bytes(R"(["code","message",)" + nestedText(ui::kMaxValueDepth + 1) + "]"),
    };
    for (const auto& wire : tooDeep) {
        // The longest of these messages holds 800,000 brackets, so only its start goes into the
        // trace.
        SCOPED_TRACE(text(wire).substr(0, 40));
        try {
            // The first byte picks the decoder: calls are objects and replies are arrays.
            if (wire[0] == '{') ui::JsonMethodCodec::decodeMethodCall(wire);
            else ui::JsonMethodCodec::decodeReply(wire);
            ADD_FAILURE() << "decoded";
        } catch (const ui::CodecError& e) {
            // The same message is expected in every case, even for "other", a member that a call
            // does not use. The depth is therefore limited for the whole text and not only for the
            // arguments.
            EXPECT_STREQ(e.what(), "a value nests arrays and objects deeper than 64 levels");
        }
    }

    // The conversions hold the same limit on their own.
    nlohmann::json deepJson = nlohmann::json::array();
    // Starts from one array and wraps it once per allowed level, which makes it one level too
    // deep. Its only element is then exactly at the limit and must convert.
    for (int i = 1; i <= ui::kMaxValueDepth; ++i) deepJson = nlohmann::json::array({deepJson});
    EXPECT_THROW(ui::fromJson(deepJson), ui::CodecError);
    EXPECT_EQ(ui::fromJson(deepJson[0]), nestedValue(ui::kMaxValueDepth));
    EXPECT_THROW(ui::toJson(nestedValue(ui::kMaxValueDepth + 1)), ui::CodecError);
    EXPECT_THROW(ui::JsonMethodCodec::encodeMethodCall({"m", nestedValue(ui::kMaxValueDepth + 1)}), ui::CodecError);
    // Unlike a call, a reply that is too deep does not throw; an error reply is encoded in its
    // place.
    EXPECT_EQ(ui::JsonMethodCodec::decodeReply(
                  ui::JsonMethodCodec::encodeReply(ui::SuccessReply{nestedValue(ui::kMaxValueDepth + 1)})),
              (ui::MethodReply{ui::ErrorReply{ui::kUnencodableReplyCode, ui::kUnencodableReplyMessage, std::nullopt}}));
}

TEST(JsonMethodCodec, RefusesTextThatIsNotUtf8OrHoldsANulByte) {
    struct Case {
        std::string wire;
        const char* why;
    };
    // 0xc3 opens a two-byte sequence that the quote breaks off, and ed a0 80 would be a surrogate,
    // which UTF-8 forbids. That one follows a complete reply, so the check covers the text after
    // the value too. The strings with a NUL are given their length, 14 + 1 + 14 = 29 for the
    // first, because they would otherwise end at the NUL.
    const std::vector<Case> cases = {
        {"{\"method\":\"m\",\"args\":\"a\xff\"}", "the text is not valid UTF-8"},
        {"{\"method\":\"m\xc3\"}", "the text is not valid UTF-8"},
        {"[\"ok\"]\xed\xa0\x80", "the text is not valid UTF-8"},
        // The part before the NUL byte is a whole message on its own.
        {std::string("{\"method\":\"m\"}\0{\"method\":\"n\"}", 29), "the text holds a NUL byte"},
        {std::string("[null]\0", 7), "the text holds a NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        try {
            if (c.wire[0] == '{') ui::JsonMethodCodec::decodeMethodCall(bytes(c.wire));
            else ui::JsonMethodCodec::decodeReply(bytes(c.wire));
            ADD_FAILURE() << "decoded";
        } catch (const ui::CodecError& e) {
            EXPECT_STREQ(e.what(), c.why);
        }
    }
}

TEST(JsonMethodCodec, AnAnswerItCannotEncodeBecomesAnErrorAnswer) {
    // The fault sits in a key, in a success value, in an error's details and in an error's
    // message, so each part of a reply is covered.
    const ui::MethodReply unencodable[] = {
        ui::SuccessReply{ui::Value(ui::Map{{ui::Value(7), ui::Value("seven")}})},
        ui::SuccessReply{ui::Value("1.0\xff")},
        ui::ErrorReply{"c", "m", ui::Value(ui::List{ui::Value("\xc3")})},
        ui::ErrorReply{"c", "bad \xed\xa0\x80 text", std::nullopt},
    };
    for (const auto& reply : unencodable) {
        SCOPED_TRACE(ui::describe(reply));
        // Encoding must not throw here, so whoever asked still gets an answer. The replacement is
        // the same fixed error for each, so an error reply loses its own code "c" as well.
        const auto decoded = ui::JsonMethodCodec::decodeReply(ui::JsonMethodCodec::encodeReply(reply));
        EXPECT_EQ(decoded, (ui::MethodReply{ui::ErrorReply{ui::kUnencodableReplyCode, ui::kUnencodableReplyMessage,
                                                          std::nullopt}}));
    }
}

}  // namespace
