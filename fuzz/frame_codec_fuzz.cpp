// The live sockets' frame codec over bytes from another process: a length prefix,
// then one CBOR value.
//
// Properties: the header's length is taken exactly when it is within the limit; a
// body that decodes is the value nlohmann's own CBOR reader gives (the reader's
// contract), nests no deeper than the limit, and encodes to a frame whose header
// announces its body and whose body decodes to the same value. Read as an XPC
// message, the same body decodes exactly when it decodes as JSON, to the same
// value, and encodes to the very same frame.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "platform/live/io/frame_codec.h"
#include "platform/xpc/message_json.h"

namespace {

using platform::live::FrameCodec;
using Json = nlohmann::json;

std::size_t depthOf(const Json& value) {
    if (!value.is_structured() || value.empty()) return value.is_structured() ? 1 : 0;
    std::size_t deepest = 0;
    for (const auto& item : value) deepest = std::max(deepest, depthOf(item));
    return deepest + 1;
}

// Equal as values, NaN included: compared by their canonical encoding.
bool same(const Json& a, const Json& b) { return Json::to_cbor(a) == Json::to_cbor(b); }

void checkHeader(const std::uint8_t* data, std::size_t size) {
    if (size < FrameCodec::kHeaderBytes) return;
    FrameCodec::Header header;
    std::copy_n(data, header.size(), header.begin());
    const std::uint64_t announced = (std::uint64_t{data[0]} << 24) | (std::uint64_t{data[1]} << 16) |
                                    (std::uint64_t{data[2]} << 8) | data[3];
    const auto length = FrameCodec::bodyLength(header);
    const bool acceptable = announced > 0 && announced <= FrameCodec::kMaxFrameBytes;
    VANDREL_FUZZ_CHECK(length.has_value() == acceptable);
    VANDREL_FUZZ_CHECK(!length || *length == announced);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkHeader(data, size);

    const auto value = FrameCodec::decode(fuzz::bytesOf(data, size));
    const auto message = FrameCodec::decodeMessage(fuzz::bytesOf(data, size));
    VANDREL_FUZZ_CHECK(message.has_value() == value.has_value());
    if (!value) return 0;
    VANDREL_FUZZ_CHECK(same(platform::xpc::toJson(*message), *value));
    VANDREL_FUZZ_CHECK(depthOf(*value) <= FrameCodec::kMaxDepth);

    const auto reference = Json::from_cbor(data, data + size, /*strict=*/true, /*allow_exceptions=*/false);
    VANDREL_FUZZ_CHECK(!reference.is_discarded());
    VANDREL_FUZZ_CHECK(same(*value, reference));

    const auto frame = FrameCodec::encode(*value);
    VANDREL_FUZZ_CHECK(frame.has_value());
    FrameCodec::Header header;
    std::copy_n(frame->begin(), header.size(), header.begin());
    const auto length = FrameCodec::bodyLength(header);
    VANDREL_FUZZ_CHECK(length && *length == frame->size() - FrameCodec::kHeaderBytes);
    const auto again = FrameCodec::decode(std::span(*frame).subspan(FrameCodec::kHeaderBytes));
    VANDREL_FUZZ_CHECK(again && same(*again, *value));
    VANDREL_FUZZ_CHECK(FrameCodec::encode(*message) == frame);
    return 0;
}
