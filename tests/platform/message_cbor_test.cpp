// A message's CBOR form against nlohmann's: byte for byte the same frame for the
// same value, at every edge of CBOR's heads and float widths. (Reading is held to
// the transport's JSON reader in cbor_reader_test.cpp.)
#include "platform/xpc/message_cbor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/xpc/message_json.h"

namespace {

using platform::xpc::MessageCbor;
using platform::xpc::Message;
using Json = nlohmann::json;

// The leading 0xAB goes into the expected frame too, so a writer that cleared or overwrote the
// buffer would fail every comparison.
std::vector<std::uint8_t> written(const Message& message) {
    std::vector<std::uint8_t> out{0xAB};  // appended after what is there
    MessageCbor::write(message, out);
    return out;
}

TEST(MessageCborTest, WritesWhatNlohmannWritesForTheSameValue) {
    std::vector<Json> values = {nullptr, true, false, Json::binary({}), Json::binary(std::vector<std::uint8_t>(300, 7))};
    // Each neighbouring pair straddles a head width: 23 still fits in the head byte and 24 needs
    // one more, 255 and 256 part one byte from two.
    for (const std::uint64_t n : {0ull, 23ull, 24ull, 255ull, 256ull, 65535ull, 65536ull, 4294967295ull,
                                  4294967296ull, 9223372036854775807ull, 18446744073709551615ull})
        values.emplace_back(n);
    // CBOR stores a negative n as -1 - n, so -24 carries 23 and fits in the head byte, while -25
    // carries 24 and takes another.
    for (const std::int64_t n : {std::int64_t{-1}, std::int64_t{-24}, std::int64_t{-25}, std::int64_t{-256},
                                 std::int64_t{-257}, std::int64_t{-65536}, std::int64_t{-65537},
                                 std::int64_t{-4294967296}, std::int64_t{-4294967297},
                                 std::numeric_limits<std::int64_t>::min()})
        values.emplace_back(n);
    // 1.5 survives a trip through float, 0.1 does not; 3.4028234663852886e38 is the largest finite
    // float and 3.5e38 lies beyond it.
    for (const double x : {0.0, -0.0, 1.5, 0.1, 3.4028234663852886e38, 3.5e38, -3.5e38, 1e-45, 1e300,
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::nan("")})
        values.emplace_back(x);
    // A text's length is written in the same head as an integer, so it has the same edges.
    for (const std::size_t length : {0u, 23u, 24u, 255u, 256u, 65535u, 65536u}) values.emplace_back(std::string(length, 'x'));
    values.push_back(Json::array());
    values.push_back(Json(std::vector<int>(24, 1)));
    values.push_back(Json{{"z", 1}, {"a", {{"nested", Json::array({1.5, "x", nullptr})}}}, {"", false}});
    Json wide = Json::object();
    // Keys sort as text, "key10" before "key2", so the frames match only if the message keeps that
    // order too.
    for (int i = 0; i < 300; ++i) wide["key" + std::to_string(i)] = i;
    values.push_back(wide);

    for (const auto& value : values) {
        SCOPED_TRACE(value.dump().substr(0, 80));
        auto expected = Json::to_cbor(value);
        expected.insert(expected.begin(), 0xAB);
        EXPECT_EQ(written(platform::xpc::fromJson(value)), expected);
    }
}

}  // namespace
