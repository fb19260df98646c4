#pragma once
// The floor of the live transport's event loop: the same bytes as the helper round
// trip over a Unix-domain socket pair, each end read with `async_read_some` on an
// Asio io_context run by a thread of its own (as the transport's socket threads
// read) and written from its read handler. The near end sends each request from
// the handler that took the reply before it, as the chained live case does.
// Nothing is framed, encoded or dispatched: what this costs over the plain
// ping-pong is the event loop's own cost (a wait and a read that finds nothing,
// per message received, where a blocking reader makes one read).
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "bench/latency_samples.h"
#include "platform/dispatch/live/live_semaphore.h"

namespace bench {

class AsioEchoPair {
public:
    AsioEchoPair(std::size_t requestBytes, std::size_t replyBytes);
    ~AsioEchoPair();
    AsioEchoPair(const AsioEchoPair&) = delete;
    AsioEchoPair& operator=(const AsioEchoPair&) = delete;

    // `count` round trips, each one's latency added to `samples`; false when the
    // pair broke or the chain did not finish in time.
    bool chainedRoundTrips(std::size_t count, LatencySamples& samples);

private:
    // One end: its own io_context and thread; `onWhole` runs on that thread each
    // time `expected` more bytes have arrived.
    struct End {
        End(std::size_t sends, std::size_t expects);
        void read();
        bool send();

        asio::io_context context{1};
        asio::local::stream_protocol::socket socket{context};
        std::vector<char> out;
        std::vector<char> in;
        std::size_t expected;
        std::size_t received = 0;
        std::function<void()> onWhole;
        std::atomic<bool> broken{false};
        std::thread thread;
    };

    void replyArrived();

    End near_;
    End far_;
    // Shared, as the dispatch makes them (see LiveSemaphore).
    const std::shared_ptr<platform::dispatch::LiveSemaphore> finished_ =
        std::make_shared<platform::dispatch::LiveSemaphore>(0);
    // The running chain, touched only on the near end's thread.
    std::size_t remaining_ = 0;
    LatencySamples* samples_ = nullptr;
    std::chrono::steady_clock::time_point sent_;
};

}  // namespace bench
