#pragma once
// One accepted client of a listener, on the socket thread; its stream reads on
// the socket thread, then on a reader of its own (see ThreadedFrameStream). The
// listener's acceptor decides first, on the session's queue; an accepted client is
// greeted and its requests reach the exported handler on that queue, in order (run
// where they were read, at once, while the queue is idle). A reply handler
// may be called from any thread, at most once; a reply after the client has gone
// is dropped. Its stream is bounded (see ServiceLimits): a client that does not
// read its replies, or leaves a frame unfinished, is ended as one that went.
#include <atomic>
#include <functional>
#include <memory>

#include "platform/dispatch/live/live_queue.h"
#include "platform/live/io/threaded_frame_stream.h"
#include "platform/live/io/io_thread.h"
#include "platform/xpc/live/envelope.h"
#include "platform/xpc/xpc.h"

namespace platform::xpc {

class ServiceSession : public std::enable_shared_from_this<ServiceSession> {
public:
    using Acceptor = std::function<bool(const PeerInfo&)>;
    // Told when the client has gone or was refused (not when closed by `close`).
    using EndedHandler = std::function<void(const std::shared_ptr<ServiceSession>&)>;

    ServiceSession(std::shared_ptr<live::IoThread> io, live::ThreadedFrameStream::Socket socket,
                   live::ThreadedFrameStream::Bounds bounds, std::shared_ptr<dispatch::LiveQueue> queue,
                   Listener::ExportedHandler handler, EndedHandler ended);

    // Socket thread only.
    void begin(Acceptor acceptor, PeerInfo peer);
    void close();

private:
    void open();
    void end();
    // Where the stream reads: the client went or broke the protocol; ended on the
    // socket thread.
    void gone();
    // Where the stream reads: a request, for the queue (at once while it is idle).
    void received(Envelope::Request request);
    ReplyHandler replyHandler(std::uint64_t id);

    // Declared first: the socket thread outlives the stream.
    const std::shared_ptr<live::IoThread> io_;
    const std::shared_ptr<live::ThreadedFrameStream> stream_;
    const std::shared_ptr<dispatch::LiveQueue> queue_;
    const Listener::ExportedHandler handler_;
    EndedHandler ended_;
    std::atomic<bool> closed_ = false;  // set on the socket thread; the reader reads it
    PeerInfo peer_;  // the exported handler's current peer (platform/xpc/current_peer.h)
};

}  // namespace platform::xpc
