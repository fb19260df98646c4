#pragma once
// The baseline of the helper round trip: a Unix-domain stream socket pair, one
// thread answering each request of `requestBytes` with `replyBytes`, as the
// transport's two ends exchange a request frame and its reply frame. Nothing is
// framed, encoded or dispatched.
//
// `Wait::Read`: the caller blocks in read(2) for the reply (a plain ping-pong).
// `Wait::Semaphore`: a reader thread takes the reply and signals a semaphore that
// the caller waits on, as the live path's reply block does.
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatch/live/live_semaphore.h"

namespace bench {

class RawEchoPair {
public:
    enum class Wait { Read, Semaphore };

    RawEchoPair(std::size_t requestBytes, std::size_t replyBytes, Wait wait);
    ~RawEchoPair();
    RawEchoPair(const RawEchoPair&) = delete;
    RawEchoPair& operator=(const RawEchoPair&) = delete;

    // One request and its reply; false when the pair broke or the reply is late.
    bool roundTrip();

private:
    void echo();
    void receive();

    const Wait wait_;
    int near_ = -1;  // the caller's end
    int far_ = -1;   // the echoing thread's end
    std::vector<char> request_;
    std::vector<char> reply_;
    std::vector<char> echoBuffer_;
    std::vector<char> receiveBuffer_;
    // Shared, as the dispatch makes them (see LiveSemaphore).
    const std::shared_ptr<platform::dispatch::LiveSemaphore> received_ =
        std::make_shared<platform::dispatch::LiveSemaphore>(0);
    std::thread echoThread_;
    std::thread receiveThread_;
};

}  // namespace bench
