// The XPC message value: what a braced list makes, the order and uniqueness of an
// object's keys, one form per integer, and the same value as nlohmann::json.
#include "platform/xpc/message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/xpc/message_json.h"

namespace {

using platform::xpc::Message;
using Json = nlohmann::json;

// One item that is not such a pair turns the whole list into an array, and the pairs in it stay
// arrays of two: {{"a", 1}, 2} gives [["a",1],2]. Message::array() keeps a list of pairs from
// being read as an object.
TEST(MessageTest, ABracedListIsAnObjectOnlyWhenEveryItemIsAPairWithTextFirst) {
    const struct {
        const char* name;
        Message message;
        Message::Kind kind;
        const char* dump;
    } cases[] = {
        {"pairs with text first", Message{{"b", 1}, {"a", {{"c", true}}}}, Message::Kind::Object,
         R"({"a":{"c":true},"b":1})"},
        {"one pair", Message{{"lib", "x"}}, Message::Kind::Object, R"({"lib":"x"})"},
        {"a pair whose first item is no text", Message{{1, "x"}}, Message::Kind::Array, R"([[1,"x"]])"},
        {"a list of three", Message{{"a", 1, 2}}, Message::Kind::Array, R"([["a",1,2]])"},
        {"pairs and a scalar", Message{{"a", 1}, 2}, Message::Kind::Array, R"([["a",1],2])"},
        {"scalars", Message{1, 2.5, nullptr, true}, Message::Kind::Array, "[1,2.5,null,true]"},
        {"array() of pairs", Message::array({{"a", 1}, {"b", 2}}), Message::Kind::Array, R"([["a",1],["b",2]])"},
        {"empty braces", Message{}, Message::Kind::Null, "null"},
        {"empty array()", Message::array(), Message::Kind::Array, "[]"},
        {"empty object()", Message::object(), Message::Kind::Object, "{}"},
    };
    // The kind is checked beside the text, and for objects the text also shows the keys sorted:
    // "b" is given first and written second.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.message.kind(), c.kind);
        EXPECT_EQ(c.message.dump(), c.dump);
    }
}

TEST(MessageTest, AnObjectKeepsItsKeysInOrderAndTheLastValueOfAKeyGivenTwice) {
    // Six fields become four: "z" goes from 1 to 6 and "a" from 2 to 4, and the empty key is an
    // ordinary key that sorts first.
    const auto object = Message::object({{"z", 1}, {"a", 2}, {"m", 3}, {"a", 4}, {"", 5}, {"z", 6}});
    EXPECT_EQ(object.dump(), R"({"":5,"a":4,"m":3,"z":6})");
    EXPECT_EQ(object.size(), 4u);
    // Equality does not depend on the order in which the fields were given.
    EXPECT_EQ(object, (Message{{"m", 3}, {"z", 6}, {"a", 4}, {"", 5}}));

    // Past the size looked through field by field, keys are found by halving.
    Message wide = Message::object();
    // Keys go in from "39" down to "0", against the order they are kept in, so most insertions are
    // not at the end. Key "5" gets the value 34.
    for (int i = 0; i < 40; ++i) wide[std::to_string(39 - i)] = i;
    for (int i = 0; i < 40; ++i) {
        // This must be an ASSERT, because the next line dereferences the pointer.
        ASSERT_NE(wide.find(std::to_string(i)), nullptr);
        EXPECT_EQ(wide.find(std::to_string(i))->asInt64(), 39 - i);
    }
    // As text "40" sorts between "4" and "5", so the search has to miss in the middle of the keys,
    // not past their end.
    EXPECT_EQ(wide.find("40"), nullptr);
    EXPECT_EQ(toJson(wide).dump(), Json::parse(wide.dump()).dump());  // in order as the wire writes it
}

TEST(MessageTest, FieldsAreSetFoundAndErasedAndOnlyObjectsHaveThem) {
    Message message;
    // Indexing a null message makes it an object, and a missing key is added as null. So the first
    // index creates "args" and the second turns that into an object in its turn.
    message["args"]["lib"] = "/lib";
    message["method"] = "iosOff";
    EXPECT_EQ(message.dump(), R"({"args":{"lib":"/lib"},"method":"iosOff"})");
    EXPECT_TRUE(message.contains("args"));
    // Lookup stays on one level: "method" belongs to the outer object, not to the one under
    // "args".
    EXPECT_FALSE(message.find("args")->contains("method"));
    EXPECT_TRUE(message.erase("args"));
    EXPECT_FALSE(message.erase("args"));
    EXPECT_EQ(message, (Message{{"method", "iosOff"}}));

    // On a message that is no object, find and erase report that nothing is there and size is 0,
    // even for text with a character in it. Only operator[] throws, since it would have to return
    // a field that cannot exist.
    Message text("x");
    EXPECT_EQ(text.find("x"), nullptr);
    EXPECT_FALSE(text.erase("x"));
    EXPECT_EQ(text.size(), 0u);
    EXPECT_THROW(text["x"], std::logic_error);
}

TEST(MessageTest, AnIntegerHasOneFormWhateverItsTypeAndReadsAsEitherWhereItFits) {
    constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();
    constexpr auto kUint64Max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(Message(std::uint64_t{7}), Message(std::int8_t{7}));
    // An unsigned value that fits in int64 equals the signed one, right up to the largest.
    EXPECT_EQ(Message(static_cast<std::uint64_t>(kInt64Max)), Message(kInt64Max));
    // Only integer types share a form; a double or a bool with the same numeric value stays a
    // different message.
    EXPECT_NE(Message(1), Message(1.0));
    EXPECT_NE(Message(1), Message(true));

    // nullopt marks a value that the type cannot hold, such as -1 as uint64 or the largest uint64
    // as int64. A double or a text is never converted, even when it is 1.0 or "1".
    const struct {
        Message message;
        std::optional<std::int64_t> int64;
        std::optional<std::uint64_t> uint64;
    } cases[] = {
        {Message(0), 0, 0u},
        {Message(-1), -1, std::nullopt},
        {Message(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min(), std::nullopt},
        {Message(kInt64Max), kInt64Max, static_cast<std::uint64_t>(kInt64Max)},
        {Message(kUint64Max), std::nullopt, kUint64Max},
        {Message(1.0), std::nullopt, std::nullopt},
        {Message("1"), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.dump());
        EXPECT_EQ(c.message.asInt64(), c.int64);
        EXPECT_EQ(c.message.asUint64(), c.uint64);
    }
}

TEST(MessageTest, IsTheSameValueAsNlohmannJsonBothWays) {
    const Json values[] = {
        nullptr,
        true,
        0,
        -5,
        std::numeric_limits<std::uint64_t>::max(),
        2.5,
        "text",
        Json::binary({0, 255}),
        Json::array({1, "two", nullptr, Json::array()}),
        Json{{"body", {{"args", {{"lib", "/l"}}}, {"method", "access"}}}, {"id", 9}, {"reply", true}},
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value.dump());
        const auto message = platform::xpc::fromJson(value);
        // The largest uint64 comes back equal only if it is carried as an integer, since a double
        // would round it.
        EXPECT_EQ(platform::xpc::toJson(message), value);
        // The text must agree as well, also for the byte string, for which JSON has no form of its
        // own.
        EXPECT_EQ(message.dump(), value.dump());
        EXPECT_EQ(platform::xpc::fromJson(platform::xpc::toJson(message)), message);
    }
}

}  // namespace
