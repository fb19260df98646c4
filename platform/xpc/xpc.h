#pragma once
// XPC: connections to a named service and the listener that serves one.
// Messages are values of JSON's data model (see Message); the mapping of a
// protocol's methods to messages belongs to the protocol's owner, not to this seam.
//
// Contract, held by every implementation:
// - Every connection has its own serial queue. Replies, error handlers and the
//   interruption and invalidation handlers run there, never inline in a send.
// - For a message sent with a reply handler, exactly one of that reply handler and
//   the proxy's error handler runs. On a broken or invalidated connection it is the
//   error handler, never the reply. A message sent without a reply handler gets
//   nothing back.
// - When the serving process ends, the error handlers of the pending messages run,
//   then the interruption handler; the connection stays usable and its next
//   message reaches the service as started again.
// - When the service cannot be reached at all, the pending messages' error
//   handlers run, then the invalidation handler; the connection is dead and later
//   messages get their error handler.
// - A message whose wire form would be over `kMaxMessageBytes` is not sent: its
//   error handler runs with `MessageTooLarge` (or nothing happens, for a message
//   without a reply handler), and the connection stays as it was.
// - `Privileged` refuses a service whose peer is not the privileged user.
// - A listener accepts only peers its acceptor approves; its exported handler runs
//   on the accepted connection's queue, and `reply` may be called later, from any
//   thread. A reply handler is a OnceFunction: it is moved, never copied, and called
//   at most once, as an rvalue (`std::move(reply)(message)`); letting it go unrun
//   sends no reply.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/error.h"
#include "platform/once_function.h"
#include "platform/xpc/message.h"

namespace platform::dispatch { class Queue; }

namespace platform::xpc {

using ReplyHandler = OnceFunction<void(Message reply)>;
using ErrorHandler = std::function<void(foundation::Error error)>;

enum class ConnectionOptions { None, Privileged };

// Error codes handed to error handlers (domain "XPCConnection").
inline constexpr const char* kErrorDomain = "XPCConnection";
enum ErrorCode : std::int64_t { Interrupted = 4097, MessageTooLarge = 4098, Invalid = 4099 };
// Twice the longest call the interface may send (1 MiB), so that anything it asks
// for reaches the service whatever the encoding adds.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{2} << 20;

class RemoteProxy {
public:
    virtual ~RemoteProxy() = default;
    virtual bool conformsTo(const std::string& protocolName) const = 0;
    virtual void send(Message message) = 0;
    virtual void send(Message message, ReplyHandler reply) = 0;
};

class Connection {
public:
    virtual ~Connection() = default;
    virtual void setRemoteObjectInterface(const std::string& protocolName) = 0;
    virtual void setInvalidationHandler(std::function<void()> handler) = 0;
    virtual void setInterruptionHandler(std::function<void()> handler) = 0;
    virtual void resume() = 0;
    virtual void invalidate() = 0;
    // A proxy of the remote interface, or nothing when none can be made. The
    // proxy keeps its connection alive.
    virtual std::shared_ptr<RemoteProxy> remoteObjectProxyWithErrorHandler(ErrorHandler handler) = 0;
    virtual std::shared_ptr<dispatch::Queue> queue() const = 0;
};

struct PeerInfo {
    std::int32_t processIdentifier = 0;
    std::uint32_t userIdentifier = 0;
};

// The serving side of a named service.
class Listener {
public:
    using ExportedHandler = std::function<void(Message message, ReplyHandler reply /* empty: none wanted */)>;
    virtual ~Listener() = default;
    virtual void setAcceptor(std::function<bool(const PeerInfo&)> shouldAccept) = 0;
    virtual void setExportedHandler(ExportedHandler handler) = 0;
    virtual void resume() = 0;
    virtual void invalidate() = 0;
};

class Runtime {
public:
    virtual ~Runtime() = default;
    virtual std::shared_ptr<Connection> makeConnection(const std::string& machServiceName,
                                                       ConnectionOptions options) = 0;
    virtual std::shared_ptr<Listener> makeListener(const std::string& machServiceName) = 0;
};

std::shared_ptr<Connection> makeConnection(const std::string& machServiceName, ConnectionOptions options);
std::shared_ptr<Listener> makeListener(const std::string& machServiceName);

}  // namespace platform::xpc
