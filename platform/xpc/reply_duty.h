#pragma once
// The serving side's reply handler for one message that wants a reply. The client
// gets exactly one of a reply and an error: a handler dropped without being called
// (a malformed message the service refuses, a service that forgets) fails the
// message instead, and the client's error handler runs.
//
// `Deliver` takes the reply (a Message) and `Fail` the reason (a string); both are
// held as they are, so that a reply handler made of them is one allocation.
#include <string>
#include <utility>

#include "platform/xpc/xpc.h"

namespace platform::xpc {

template <typename Deliver, typename Fail>
class ReplyDuty {
public:
    ReplyDuty(Deliver deliver, Fail fail) : deliver_(std::move(deliver)), fail_(std::move(fail)) {}
    ReplyDuty(ReplyDuty&& other) noexcept
        : deliver_(std::move(other.deliver_)), fail_(std::move(other.fail_)), owed_(std::exchange(other.owed_, false)) {}
    ReplyDuty(const ReplyDuty&) = delete;
    ReplyDuty& operator=(const ReplyDuty&) = delete;
    ReplyDuty& operator=(ReplyDuty&&) = delete;
    ~ReplyDuty() {
        if (!owed_) return;
        try {
            fail_(std::string("The service did not reply."));
        } catch (...) {
            // A connection already gone has nobody to tell.
        }
    }

    void operator()(Message reply) {
        owed_ = false;
        deliver_(std::move(reply));
    }

private:
    Deliver deliver_;
    Fail fail_;
    bool owed_ = true;
};

}  // namespace platform::xpc
