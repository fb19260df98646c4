#pragma once
// What one frame carries. From the client: a request, with its id, whether a
// reply is wanted, and the message. From the service: the greeting that tells the
// client it was accepted, then replies by request id (or, for a reply that cannot
// be sent, the reason why).
//
//   request   {"body": <message>, "id": <uint>, "reply": <bool>}
//   greeting  {"hello": true}
//   reply     {"body": <message>, "id": <uint>}
//   failure   {"error": <text>, "id": <uint>}
//
// Each is written straight into its frame, the body where it stands, in a buffer
// of the calling thread's (see FrameCodec::frameOf), and read straight from a
// frame's body: only the body becomes a message. A frame that is not one
// well-formed value, or not an envelope, reads as nothing. Of a field given twice
// the later one counts, and fields besides these are let be.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/live/io/frame_codec.h"
#include "platform/xpc/xpc.h"

namespace platform::xpc {

class Envelope {
public:
    struct Request {
        std::uint64_t id = 0;
        bool wantsReply = false;
        Message body;
    };
    struct Greeting {};
    struct Reply {
        std::uint64_t id = 0;
        Message body;
    };
    struct Failure {
        std::uint64_t id = 0;
        std::string reason;
    };
    using Answer = std::variant<Greeting, Reply, Failure>;
    using FrameView = live::FrameCodec::FrameView;

    // The frame; nothing when it would be over the limit.
    static std::optional<FrameView> request(std::uint64_t id, bool wantsReply, const Message& body);
    static FrameView greeting();
    static std::optional<FrameView> reply(std::uint64_t id, const Message& body);
    static std::optional<FrameView> failure(std::uint64_t id, std::string_view reason);

    static std::optional<Request> readRequest(std::span<const std::uint8_t> frameBody);
    static std::optional<Answer> readAnswer(std::span<const std::uint8_t> frameBody);
};

}  // namespace platform::xpc
