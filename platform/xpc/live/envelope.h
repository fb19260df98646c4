#pragma once
// What one frame carries. From the client: a request, with its id, whether a
// reply is wanted, and the message. From the service: the greeting that tells the
// client it was accepted, then replies by request id (or, for a reply that cannot
// be sent, the reason why).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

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

    static Message request(std::uint64_t id, bool wantsReply, Message body);
    static Message greeting();
    static Message reply(std::uint64_t id, Message body);
    static Message failure(std::uint64_t id, std::string reason);

    // Nothing when the value is not of the expected shape.
    static std::optional<Request> parseRequest(Message value);
    static std::optional<Answer> parseAnswer(Message value);
};

}  // namespace platform::xpc
