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
// of the calling thread's (see FrameCodec::frameOf); read, from a frame's value.
#include <cstdint>
#include <optional>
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

    // Nothing when the value is not of the expected shape.
    static std::optional<Request> parseRequest(Message value);
    static std::optional<Answer> parseAnswer(Message value);
};

}  // namespace platform::xpc
