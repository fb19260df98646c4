// The live transport's CBOR readers against nlohmann's own: the same value for
// everything nlohmann writes or reads, and a refusal for what a hostile peer may
// send instead; read as JSON and as an XPC message (each by its own reader) alike.
#include "platform/live/io/cbor_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/xpc/message_cbor.h"
#include "platform/xpc/message_json.h"

namespace {

using platform::live::CborReader;
using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Both readers get this limit. An array nested 64 deep must be read and one nested 65 deep
// refused, so the tests pin the limit to the exact level.
constexpr std::size_t kDepth = 64;

// The bytes read both ways, which must agree: a message exactly where a JSON value,
// and the same value.
std::optional<Json> read(const Bytes& bytes) {
    // The JSON reader's answer is the one returned. A message reader that disagrees shows up as a
    // failed expectation here, so a test calling this checks both readers even where it looks at
    // the JSON alone.
    const auto json = CborReader::read(bytes, kDepth);
    const auto message = platform::xpc::MessageCbor::read(bytes, kDepth);
    EXPECT_EQ(message.has_value(), json.has_value());
    // Compared as written: a damaged float may be NaN, unequal to itself.
    if (json && message) {
        // The message is turned into JSON first, so one writer encodes both sides and a difference
        // in bytes means a difference in value.
        EXPECT_EQ(Json::to_cbor(platform::xpc::toJson(*message)), Json::to_cbor(*json));
    }
    return json;
}

// What nlohmann's reader makes of the bytes; nothing where it refuses them.
std::optional<Json> nlohmannReads(const Bytes& bytes) {
    try {
        // from_cbor throws on malformed input and, being strict by default, on bytes left over
        // after the value. Both become an empty optional, the same shape as our reader's refusal.
        return Json::from_cbor(bytes);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

Bytes nested(std::size_t depth) {
    // The parentheses matter: braces would choose the vector's initializer-list constructor
    // instead of a count and a fill byte. nested(2) gives 81 81 00, which is [[0]].
    Bytes bytes(depth, 0x81);  // an array of one item, `depth` times
    bytes.push_back(0x00);
    return bytes;
}

TEST(CborReaderTest, ReadsBackEveryValueNlohmannWrites) {
    // The integers sit where CBOR's encoding changes width: 23 fits in the first byte, 24 and 255
    // take one more byte, 65536 takes four. A negative n is stored as -1 - n, so -25 is stored as
    // 24 and -257 as 256, which needs two bytes. The 2000-character string does the same for
    // lengths, needing a two-byte one.
    const Json values[] = {
        0,
        23,
        24,
        255,
        65536,
        std::numeric_limits<std::uint64_t>::max(),
        -1,
        -25,
        -257,
        std::numeric_limits<std::int64_t>::min(),
        1.5,
        -1e300,
        true,
        false,
        nullptr,
        "",
        "h\xc3\xa9llo",
        std::string(2000, 'x'),
        Json::binary({1, 2, 3}),
        Json::array(),
        Json::object(),
        Json{{"id", 1000}, {"reply", true}, {"body", {{"method", "m"}, {"args", {1, "two", nullptr, {3.5}}}}}},
        Json::array({Json::object(), Json::array(), Json{{"", Json::array()}}}),
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value.dump());
        const auto written = Json::to_cbor(value);
        const auto got = read(written);
        ASSERT_TRUE(got);
        // nlohmann compares numbers across types, so this alone would accept 5.0 for 5; hence the
        // type check after it. That check is held against a reread value because a literal such as
        // 0 starts out signed and comes back unsigned.
        EXPECT_EQ(*got, value);
        // Signed or unsigned, as nlohmann's reader has it (CBOR does not tell 5 from +5).
        EXPECT_EQ(got->type(), Json::from_cbor(written).type());
    }
}

TEST(CborReaderTest, ReadsWhatOtherWritersSendAsNlohmannDoes) {
    // These are mostly forms nlohmann's writer does not produce. In the first, 7F opens a text,
    // the chunks "a", "" and "b" follow and FF closes it, giving "ab". The half floats at their
    // edges are the smallest subnormal (2^-24), the largest finite value (65504), negative zero
    // and negative infinity; none is NaN, so plain equality works below.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"text in chunks", {0x7F, 0x61, 0x61, 0x60, 0x61, 0x62, 0xFF}},
        {"bytes in chunks", {0x5F, 0x41, 0x01, 0x42, 0x02, 0x03, 0xFF}},
        {"array until a break", {0x9F, 0x01, 0x9F, 0xFF, 0x02, 0xFF}},
        {"map until a break, a key in chunks", {0xBF, 0x7F, 0x61, 0x6B, 0xFF, 0x01, 0x61, 0x6C, 0xF6, 0xFF}},
        {"half float", {0xF9, 0x3C, 0x00}},
        {"half floats at their edges", {0x84, 0xF9, 0x00, 0x01, 0xF9, 0x7B, 0xFF, 0xF9, 0x80, 0x00, 0xF9, 0xFC, 0x00}},
        {"single float", {0xFA, 0x3F, 0xC0, 0x00, 0x00}},
        {"integer wider than needed", {0x1B, 0, 0, 0, 0, 0, 0, 0, 0x05}},
        {"a key twice, the last one kept", {0xA2, 0x61, 0x6B, 0x01, 0x61, 0x6B, 0x02}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = nlohmannReads(c.bytes);
        // Without this, a case both readers refuse would compare two empty optionals and pass.
        ASSERT_TRUE(expected);
        EXPECT_EQ(read(c.bytes), expected);
    }
}

TEST(CborReaderTest, RefusesAnythingButOneWellFormedValue) {
    // Here the refusal is stated outright and not taken from nlohmann. The huge lengths claim 2^64
    // - 1 bytes or items with one byte behind them, so a reader must neither reserve that much nor
    // let the sum of position and length wrap. 3B 80 00... stands for -1 - 2^63, one below the
    // smallest int64. The last case would drive a recursive reader without a limit very deep into
    // the stack.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"nothing", {}},
        {"cut short", {0x82, 0x01}},
        {"a second value", {0x01, 0x01}},
        {"string longer than the input", {0x7B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x61}},
        {"array of 2^64 - 1 items", {0x9B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {"reserved length", {0x1C}},
        {"integer of unknown length", {0x1F}},
        {"tag", {0xC1, 0x01}},
        {"undefined", {0xF7}},
        {"unassigned simple value", {0xF0}},
        {"one-byte simple value", {0xF8, 0x20}},
        {"integer key", {0xA1, 0x01, 0x02}},
        {"bytes as key", {0xA1, 0x41, 0x00, 0x02}},
        {"break alone", {0xFF}},
        {"break in a counted array", {0x82, 0x01, 0xFF}},
        {"break between key and value", {0xBF, 0x61, 0x6B, 0xFF}},
        {"integer among text chunks", {0x7F, 0x01, 0xFF}},
        {"bytes among text chunks", {0x7F, 0x41, 0x00, 0xFF}},
        {"chunks within chunks", {0x7F, 0x7F, 0xFF, 0xFF}},
        {"negative integer below int64", {0x3B, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {"nested one level too deep", nested(kDepth + 1)},
        {"nested far too deep", nested(100000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.bytes), std::nullopt);
    }
    EXPECT_TRUE(read(nested(kDepth)));  // the deepest allowed
}

TEST(CborReaderTest, AMapReadFieldByFieldGivesItsFieldsAsTheyComeAndNothingElse) {
    using platform::xpc::Message;
    // Unlike a JSON object, the field list keeps repeats and arrival order: A3 announces three
    // pairs, b, a and b again, and all three keys are expected. In the nested case the inner
    // arrays alone would be within the limit; the map around them adds the one level too many.
    const struct {
        const char* name;
        Bytes bytes;
        std::optional<std::vector<std::string>> keys;  // nothing: refused
    } cases[] = {
        {"in order", Json::to_cbor(Json{{"body", 1}, {"id", 2}}), std::vector<std::string>{"body", "id"}},
        {"out of order, a key twice", {0xA3, 0x61, 'b', 0x01, 0x61, 'a', 0x02, 0x61, 'b', 0x03},
         std::vector<std::string>{"b", "a", "b"}},
        {"until a break", {0xBF, 0x61, 'k', 0xF6, 0xFF}, std::vector<std::string>{"k"}},
        {"empty", {0xA0}, std::vector<std::string>{}},
        {"not a map", Json::to_cbor(Json::array({1, 2})), std::nullopt},
        {"a map and more", {0xA0, 0x00}, std::nullopt},
        {"a value nested too deep", [] {
             Bytes bytes{0xA1, 0x61, 'k'};
             const auto deep = nested(kDepth);
             bytes.insert(bytes.end(), deep.begin(), deep.end());
             return bytes;
         }(),
         std::nullopt},
    };
    // Filled beforehand and shared by all the cases, so an accepted read has to replace what the
    // list held. The empty map shows this best: any field left from the case before it would
    // appear in the keys.
    Message::Object fields{{"stale", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool read = platform::xpc::MessageCbor::readFields(c.bytes, kDepth, fields);
        ASSERT_EQ(read, c.keys.has_value());
        // After a refusal the contents of the list are left unchecked, so callers should not rely
        // on them.
        if (!read) continue;
        std::vector<std::string> keys;
        for (const auto& field : fields) keys.push_back(field.key);
        EXPECT_EQ(keys, *c.keys);
    }
}

TEST(CborReaderTest, DamagedFramesAreRefusedOrReadAsNlohmannReadsThem) {
    const Json documents[] = {
        Json{{"id", 7}, {"reply", true}, {"body", {{"method", "set"}, {"args", {{"token", "abc"}, {"n", -3}}}}}},
        Json{{"id", 70000}, {"body", {1.25, Json::binary({9, 8}), "text", false, nullptr}}},
    };
    // A fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 random(20261217);
    std::size_t accepted = 0;
    for (const auto& document : documents) {
        const auto original = Json::to_cbor(document);
        for (int round = 0; round < 2000; ++round) {
            auto damaged = original;
            // One to three bytes are overwritten. A position may be drawn twice or get the value
            // it already had, so some rounds leave the document intact.
            const int changes = 1 + static_cast<int>(random() % 3);
            for (int i = 0; i < changes; ++i)
                damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
            // About a quarter of the rounds also cut the end off. The new length runs from 0 to
            // one less than the old, so the input may become empty.
            if (random() % 4 == 0) damaged.resize(random() % damaged.size());
            const auto ours = read(damaged);
            // The check goes one way: our reader may refuse what nlohmann accepts, but whatever it
            // accepts nlohmann must accept too, with the same value.
            if (!ours) continue;
            ++accepted;
            SCOPED_TRACE(::testing::PrintToString(damaged));
            const auto theirs = nlohmannReads(damaged);
            ASSERT_TRUE(theirs);
            // Compared as written again: a damaged float may be NaN, unequal to itself.
            EXPECT_EQ(Json::to_cbor(*ours), Json::to_cbor(*theirs));
        }
    }
    EXPECT_GT(accepted, 0u);  // some damage leaves a value, which must then agree
}

}  // namespace
