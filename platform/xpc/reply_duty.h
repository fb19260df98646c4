#pragma once
// The serving side's reply handler for one message that wants a reply. The client
// gets exactly one of a reply and an error: a handler dropped without being called
// (a malformed message the service refuses, a service that forgets) fails the
// message instead, and the client's error handler runs.
#include <functional>
#include <string>
#include <utility>

#include "platform/xpc/xpc.h"

namespace platform::xpc {

class ReplyDuty {
public:
    using Deliver = std::function<void(Message reply)>;
    using Fail = std::function<void(const std::string& reason)>;

    ReplyDuty(Deliver deliver, Fail fail) : deliver_(std::move(deliver)), fail_(std::move(fail)) {}
    ReplyDuty(ReplyDuty&& other) noexcept
        : deliver_(std::move(other.deliver_)), fail_(std::exchange(other.fail_, nullptr)) {}
    ReplyDuty(const ReplyDuty&) = delete;
    ReplyDuty& operator=(const ReplyDuty&) = delete;
    ReplyDuty& operator=(ReplyDuty&&) = delete;
    ~ReplyDuty() {
        if (!fail_) return;
        try {
            fail_("The service did not reply.");
        } catch (...) {
            // A connection already gone has nobody to tell.
        }
    }

    void operator()(Message reply) {
        fail_ = nullptr;
        deliver_(std::move(reply));
    }

private:
    Deliver deliver_;
    Fail fail_;
};

}  // namespace platform::xpc
