#pragma once
// The helper round trip on the live transport, all in this process: a live
// listener serving BenchHelper through HelperExport, and the host's HelperProxy on
// a privileged live connection to it. The two sides have a socket thread each, as
// two processes would; they share one live dispatch (its serial queues carry the
// handlers of both).
//
// The live platform reads its settings when it runs: VANDREL_SYSTEM_ROOT must name
// a writable folder and VANDREL_PRIVILEGED_UID this process's user before the rig
// is made.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "bench/latency_samples.h"
#include "helper_client/helper_proxy.h"
#include "platform/dispatch/live/live_dispatch.h"
#include "platform/platform.h"
#include "platform/xpc/live/live_xpc.h"

namespace bench {

class LiveHelperRig {
public:
    LiveHelperRig();
    ~LiveHelperRig();
    LiveHelperRig(const LiveHelperRig&) = delete;
    LiveHelperRig& operator=(const LiveHelperRig&) = delete;

    // One `getTunnelVersion(lib)` and its reply, waited for on the calling thread.
    // False when the error handler ran, the reply was wrong, or none came in time.
    bool roundTrip(const std::string& lib);
    // `count` round trips one after the other, each sent from the reply handler of
    // the one before (on the connection's queue, as a caller living there sends),
    // each one's latency added to `samples`; waits for the last. False as above.
    bool chainedRoundTrips(const std::string& lib, std::size_t count, LatencySamples& samples);
    // A new privileged connection, resumed, and its first `getTunnelVersion(lib)`,
    // waited for on the calling thread; the connection is invalidated after.
    // False as above.
    bool connectAndRoundTrip(const std::string& lib);

    // The whole frames (header included) that a round trip with `lib` moves.
    static std::size_t requestFrameBytes(const std::string& lib);
    static std::size_t replyFrameBytes(const std::string& lib);
    // The shortest `lib` whose request frame is at least `bytes` long.
    static std::string libForRequestFrame(std::size_t bytes);

private:
    struct Chain;
    void sendNext(const std::shared_ptr<Chain>& chain);

    std::shared_ptr<platform::dispatch::LiveDispatch> dispatch_;
    std::shared_ptr<platform::xpc::LiveXpc> hostXpc_;
    std::shared_ptr<platform::xpc::LiveXpc> helperXpc_;
    std::optional<platform::ScopedPlatform> installed_;
    std::shared_ptr<platform::xpc::Listener> listener_;
    std::shared_ptr<platform::xpc::Connection> connection_;
    std::shared_ptr<helper_client::HelperProxy> proxy_;

    std::shared_ptr<platform::dispatch::Semaphore> answered_;
    std::atomic<bool> failed_{false};
};

}  // namespace bench
