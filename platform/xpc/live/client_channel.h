#pragma once
// The client side of one connection to a named service.
//
// The socket is made lazily, when a message is to go out after `resume`. Once
// connected (and the peer checked) messages go out at once, and the service greets
// the client; only then is the connection established. The service reads nothing
// before it greets, so messages sent before the greeting are kept until it comes:
// a service that closes before greeting has read none of them, and they go to the
// next one. Replies are matched to their requests by id.
//
//   Idle --message--> Connecting --connected--> Greeting --greeted--> Ready
//   Connecting: the socket is missing or refuses, or (privileged) the peer is not
//               the privileged user                          -> Invalid
//   Greeting:   the service closes (its acceptor refused us, or it was ending) -> Invalid
//   With a service starter, a missing or refusing socket and a close before the
//   greeting first run the starter (off the socket thread), once until the
//   service greets, and the socket is tried again: Connecting.
//   Ready:      the service closes                           -> Idle (interrupted)
//
// Handlers run on the connection's queue: failed requests' error handlers first,
// then the interruption or invalidation handler, in one task.
//
// The owner's calls work from the calling thread, so that a request leaves at
// once: the socket is made, connected (a local socket connects or fails at once;
// a full backlog waits on the socket thread), checked and written from there.
// They and every socket event take the same lock. Frames are read where the
// stream reads them (see ThreadedFrameStream: the socket thread, then a reader of
// the connection's own), which runs a reply's handler at once while the queue is
// idle; a frame that arrives from a stream this channel has let go is dropped.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/live/live_queue.h"
#include "platform/live/io/frame_stream.h"
#include "platform/live/io/threaded_frame_stream.h"
#include "platform/live/io/io_thread.h"
#include "platform/xpc/live/envelope.h"
#include "platform/xpc/xpc.h"

namespace platform::xpc {

class ClientChannel : public live::IoThread::Endpoint, public std::enable_shared_from_this<ClientChannel> {
public:
    // Starts service `name` when nothing serves its socket, as a service manager
    // starts a service on demand; runs `tried` once it has tried, from any thread.
    using ServiceStarter = std::function<void(const std::string& name, std::function<void()> tried)>;

    // `socketPath` nothing: the name cannot be a service (never reachable).
    // `requiredPeerUser`: the user the service must run as (privileged connections).
    ClientChannel(std::shared_ptr<live::IoThread> io, std::string name, std::optional<std::string> socketPath,
                  std::optional<std::uint32_t> requiredPeerUser, std::shared_ptr<dispatch::LiveQueue> queue,
                  ServiceStarter starter = nullptr);

    // Any thread.
    void setInvalidationHandler(std::function<void()> handler);
    void setInterruptionHandler(std::function<void()> handler);
    std::shared_ptr<dispatch::Queue> queue() const { return queue_; }
    void resume();
    void send(Message message, ReplyHandler reply, ErrorHandler onError);
    void invalidate();
    // The connection's owner let go: pending requests fail, no handler runs again.
    void abandon();

    // The socket thread only: the runtime stops, everything is dropped unrun.
    void shutdown() override;

private:
    enum class State { Idle, Connecting, Greeting, Ready, Invalid };
    struct Pending {
        ReplyHandler reply;
        ErrorHandler onError;
    };

    // The private functions below are called with `mutex_` held.
    void connect();
    void openSocket();
    void connected(const asio::error_code& error);
    // Runs the starter and tries the socket again after it; false when there is
    // none or it ran since the service last greeted.
    bool startService();
    // What an answer calls on the queue: the reply handler with the reply, or the
    // error handler with the failure. Move-only: it becomes a task only if it waits.
    struct Answered {
        ReplyHandler reply;
        Message body;
        ErrorHandler onError;
        std::optional<foundation::Error> failure;
        void operator()();
    };
    // What the answer calls on the queue, if anything.
    std::optional<Answered> received(Envelope::Answer answer);
    void peerClosed();
    // Fails every pending request with `code`, then runs `handler`, on the queue.
    void failPending(ErrorCode code, std::function<void()> handler);
    void becomeInvalid();
    // Closes for good; `announce` runs the invalidation handler after the pending errors.
    void endForGood(bool announce);
    void closeSocket();
    foundation::Error error(ErrorCode code) const;

    // Declared first: the socket thread outlives the sockets below.
    const std::shared_ptr<live::IoThread> io_;
    const std::string name_;
    const std::optional<std::string> socketPath_;
    const std::optional<std::uint32_t> requiredPeerUser_;
    const std::shared_ptr<dispatch::LiveQueue> queue_;
    const ServiceStarter starter_;

    std::atomic<std::uint64_t> lastId_{0};
    // Under `mutex_`.
    std::mutex mutex_;
    State state_ = State::Idle;
    bool resumed_ = false;
    bool startTried_ = false;  // since the service last greeted
    std::shared_ptr<live::FrameStream::Socket> connecting_;
    std::shared_ptr<live::ThreadedFrameStream> stream_;
    std::vector<std::vector<std::uint8_t>> outgoing_;  // sent or not, until greeted
    std::map<std::uint64_t, Pending> pending_;

    std::mutex handlersMutex_;
    bool handlersClosed_ = false;
    std::function<void()> invalidation_;
    std::function<void()> interruption_;
};

}  // namespace platform::xpc
