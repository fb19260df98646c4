/*
 * Turns a JSON value into a length header followed by a CBOR body, and back. A reader collects the
 * header first, has bodyLength check how many bytes follow, then gives that body to decode. A
 * length out of range or a body that does not parse comes back as an empty optional.
 */
#include "platform/xpc/live/frame_codec.h"

#include <string>

namespace platform::xpc {
namespace {

using Json = nlohmann::json;

// Builds the value as the DOM parser does, refusing nesting beyond the limit
// before the reader descends into it.
class BoundedDepthBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    explicit BoundedDepthBuilder(Json& result) : json_sax_dom_parser(result, /*allow_exceptions=*/false) {}

    bool start_object(std::size_t elements) {
        return enter() && json_sax_dom_parser::start_object(elements);
    }
    bool end_object() {
        --depth_;
        return json_sax_dom_parser::end_object();
    }
    bool start_array(std::size_t elements) {
        return enter() && json_sax_dom_parser::start_array(elements);
    }
    bool end_array() {
        --depth_;
        return json_sax_dom_parser::end_array();
    }

private:
    // Counts the container before the base class opens it; a false return makes sax_parse stop
    // there.
    bool enter() { return ++depth_ <= FrameCodec::kMaxDepth; }

    std::size_t depth_ = 0;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> FrameCodec::encode(const Json& value) {
    std::vector<std::uint8_t> frame(kHeaderBytes);
    Json::to_cbor(value, frame);
    const std::size_t length = frame.size() - kHeaderBytes;
    if (length > kMaxFrameBytes) return std::nullopt;
    // Most significant byte first, as bodyLength reads it back: a length of 300 ends in the bytes
    // 1 and 44.
    for (std::size_t i = 0; i < kHeaderBytes; ++i)
        frame[i] = static_cast<std::uint8_t>(length >> (8 * (kHeaderBytes - 1 - i)));
    return frame;
}

std::optional<std::size_t> FrameCodec::bodyLength(const Header& header) {
    std::size_t length = 0;
    for (auto byte : header) length = (length << 8) | byte;
    // An empty body holds no CBOR value, so zero is refused along with lengths over the limit.
    if (length == 0 || length > kMaxFrameBytes) return std::nullopt;
    return length;
}

std::optional<Json> FrameCodec::decode(std::span<const std::uint8_t> body) {
    Json result;
    BoundedDepthBuilder builder(result);
    try {
        // Bytes left over after the value fail the parse too, since sax_parse is strict by
        // default.
        if (!Json::sax_parse(body.begin(), body.end(), &builder, Json::input_format_t::cbor)) return std::nullopt;
    } catch (const Json::exception&) {
        // The base builder throws on an impossible element count even with allow_exceptions off.
        return std::nullopt;
    }
    if (builder.is_errored()) return std::nullopt;
    return result;
}

}  // namespace platform::xpc
