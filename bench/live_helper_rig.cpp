/*
 * Sets up both ends of the helper call in its constructor, then measures calls that start at the
 * proxy and end in a reply block. Reply blocks and error handlers run away from the calling thread
 * and report through two shared members: they set failed_ if something went wrong, then signal
 * answered_. The caller wakes on that one semaphore and reads failed_ afterwards, so calls are
 * meant to run one at a time. Nothing clears failed_, so after one failure every later wait on
 * this rig reports false. The frame sizes come from encoding envelopes without sending them.
 */
#include "bench/live_helper_rig.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "bench/bench_helper.h"
#include "helper_client/helper_export.h"
#include "helper_client/helper_protocol_table.h"
#include "platform/live/io/frame_codec.h"
#include "platform/xpc/live/envelope.h"

namespace bench {
namespace {

namespace live = platform::live;
namespace xpc = platform::xpc;
namespace protocol = helper_client::protocol;

constexpr const char* kService = "com.vandrel.bench.helper";
constexpr auto kReplyDeadline = std::chrono::seconds(5);
// Request ids are CBOR integers whose width grows with the id; sizes are given
// for a three-byte id (256..65535), within two bytes of every other id's.
constexpr std::uint64_t kTypicalId = 1000;

// An empty optional means the encoder refused the message, so it becomes an exception here and
// callers can treat the size as a plain number.
std::size_t frameBytes(std::optional<live::FrameCodec::FrameView> frame) {
    if (!frame) throw std::length_error("frame over the transport's limit");
    return frame->size();
}

}  // namespace

LiveHelperRig::LiveHelperRig()
    : dispatch_(std::make_shared<platform::dispatch::LiveDispatch>()),
      hostXpc_(std::make_shared<xpc::LiveXpc>()),
      helperXpc_(std::make_shared<xpc::LiveXpc>()),
      answered_(dispatch_->makeSemaphore(0)) {
    // Only dispatch and xpc are filled in, with the host's side as the xpc; the helper's LiveXpc
    // is used directly for the listener. The scoped install comes before the listener and the
    // connection are made.
    platform::Platform live;
    live.dispatch = dispatch_;
    live.xpc = hostXpc_;
    installed_.emplace(std::move(live));

    listener_ = helperXpc_->makeListener(kService);
    const auto user = static_cast<std::uint32_t>(::getuid());
    // The user id is captured by value, so the acceptor does not depend on the rig; a peer running
    // as another user is turned away.
    listener_->setAcceptor([user](const xpc::PeerInfo& peer) { return peer.userIdentifier == user; });
    listener_->setExportedHandler(helper_client::HelperExport(std::make_shared<BenchHelper>()).exportedHandler());
    listener_->resume();

    connection_ = hostXpc_->makeConnection(kService, xpc::ConnectionOptions::Privileged);
    connection_->setRemoteObjectInterface(helper_client::kHelperProtocolName);
    connection_->resume();
    // Signals the same semaphore as a reply, so a broken connection wakes the waiter at once
    // instead of after the five-second deadline. The flag is set first because the waiter reads it
    // as soon as it wakes.
    auto remote = connection_->remoteObjectProxyWithErrorHandler([this](platform::foundation::Error) {
        failed_ = true;
        answered_->signal();
    });
    if (!remote) throw std::runtime_error("no proxy for the helper");
    proxy_ = std::make_shared<helper_client::HelperProxy>(std::move(remote));
}

LiveHelperRig::~LiveHelperRig() {
    // Taken down from the caller inwards: the proxy, its connection, the listener, then the
    // installed platform, and the dispatch last because the others were set up on top of it.
    proxy_.reset();
    connection_->invalidate();
    connection_.reset();
    listener_->invalidate();
    listener_.reset();
    installed_.reset();
    hostXpc_.reset();
    helperXpc_.reset();
    dispatch_.reset();
}

bool LiveHelperRig::roundTrip(const std::string& lib) {
    proxy_->getTunnelVersion(lib, [this, expected = lib.size()](std::string text) {
        // Only the length is compared: a lib of 40 characters must bring back 40 characters, which
        // keeps the check cheap inside the measured time.
        if (text.size() != expected) failed_ = true;
        answered_->signal();
    });
    // The error handler signals too, so a successful wait alone does not prove that a reply came.
    return answered_->wait(dispatch_->now() + kReplyDeadline) && !failed_;
}

bool LiveHelperRig::connectAndRoundTrip(const std::string& lib) {
    auto connection = hostXpc_->makeConnection(kService, xpc::ConnectionOptions::Privileged);
    connection->setRemoteObjectInterface(helper_client::kHelperProtocolName);
    connection->resume();
    auto remote = connection->remoteObjectProxyWithErrorHandler([this](platform::foundation::Error) {
        failed_ = true;
        answered_->signal();
    });
    bool ok = false;
    if (remote) {
        // The temporary proxy is made only when there is a remote object; without one nothing
        // would signal, and the wait is skipped with ok left false.
        std::make_shared<helper_client::HelperProxy>(std::move(remote))->getTunnelVersion(lib, [this, expected = lib.size()](std::string text) {
            if (text.size() != expected) failed_ = true;
            answered_->signal();
        });
        ok = answered_->wait(dispatch_->now() + kReplyDeadline) && !failed_;
    }
    connection->invalidate();
    return ok;
}

// State of one run of chained calls, held by shared_ptr in each reply block so that it outlives
// the function that started it. The samples are only pointed to and belong to the caller.
struct LiveHelperRig::Chain {
    std::string lib;
    std::size_t remaining = 0;
    LatencySamples* samples = nullptr;
    std::chrono::steady_clock::time_point sent;
};

bool LiveHelperRig::chainedRoundTrips(const std::string& lib, std::size_t count, LatencySamples& samples) {
    // With no calls to send, no reply would ever signal, and the wait below would run to its
    // deadline.
    if (count == 0) return true;
    auto chain = std::make_shared<Chain>(Chain{lib, count, &samples, {}});
    sendNext(chain);
    // Generous: the whole chain, at far more than a round trip's worst case each.
    const auto deadline = dispatch_->now() + kReplyDeadline + std::chrono::milliseconds(count);
    // For 2000 calls the deadline is 5 s plus 2000 ms, so 7 s for the whole chain.
    return answered_->wait(deadline) && !failed_;
}

void LiveHelperRig::sendNext(const std::shared_ptr<Chain>& chain) {
    // One timestamp is enough because the next call is sent only after the previous latency has
    // been recorded.
    chain->sent = std::chrono::steady_clock::now();
    proxy_->getTunnelVersion(chain->lib, [this, chain](std::string text) {
        const auto now = std::chrono::steady_clock::now();
        chain->samples->add(std::chrono::duration<double, std::micro>(now - chain->sent).count());
        if (text.size() != chain->lib.size()) failed_ = true;
        // Signals once per chain, after the last reply or the first bad one; the replies between
        // only send the next call, so the caller's thread is not woken for them.
        if (--chain->remaining == 0 || failed_) return answered_->signal();
        sendNext(chain);
    });
}

std::size_t LiveHelperRig::requestFrameBytes(const std::string& lib) {
    return frameBytes(xpc::Envelope::request(kTypicalId, true, protocol::getTunnelVersion.request(lib)));
}

std::size_t LiveHelperRig::replyFrameBytes(const std::string& lib) {
    return frameBytes(xpc::Envelope::reply(kTypicalId, protocol::getTunnelVersion.replyMessage(lib)));
}

std::string LiveHelperRig::libForRequestFrame(std::size_t bytes) {
    // Starts from the empty string, which is also the result when the smallest frame already
    // reaches the wanted size.
    std::string lib;
    while (requestFrameBytes(lib) < bytes) lib.push_back('x');
    return lib;
}

}  // namespace bench
