/*
 * Plays client, service and launcher within one process, joined by a registry keyed on service
 * name. A message sent on a resumed connection binds it to the running instance, starting one if
 * needed, and goes to the handler on a queue of that binding; the answer returns to the
 * connection's own queue, where its pending entry is taken out by id. Registry, connections and
 * listeners each have a mutex, and launchers, acceptors and handlers are called with none of them
 * held, since they may call back in. Connections and listeners refer to the registry weakly, so
 * they may outlive it.
 */
#include "platform/xpc/simulated/simulated_xpc.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/xpc/connection_proxy.h"
#include "platform/xpc/current_peer.h"
#include "platform/xpc/message_cbor.h"
#include "platform/xpc/reply_duty.h"

namespace platform::xpc {
// Internal to this file; named (not anonymous) because the registry, declared in
// the header, holds these types.
namespace simulated_xpc_internal {

constexpr std::uint32_t kPrivilegedUserIdentifier = 0;

// A dispatch task is copyable; what it carries that is move-only (reply handlers)
// travels in a shared holder.
template <typename T>
std::shared_ptr<T> shared(T value) {
    return std::make_shared<T>(std::move(value));
}

// Any code other than Interrupted is worded as an invalidation.
foundation::Error connectionError(ErrorCode code, const std::string& name) {
    const char* what = code == Interrupted ? "interrupted" : "invalidated";
    return foundation::Error(kErrorDomain, code,
                             "The connection to service named " + name + " was " + what + ".");
}

class SimConnection;

// One run of a serving process: a resumed listener until it is invalidated or
// its process ends.
struct Instance {
    // Numbered from 1 across all services, which leaves 0 free to mean "no instance" in the
    // connections.
    std::uint64_t generation = 0;
    std::string name;
    std::uint32_t userIdentifier = kPrivilegedUserIdentifier;
    Listener::ExportedHandler handler;
    std::function<bool(const PeerInfo&)> acceptor;
    // Atomic because server queues and bind read it without the registry's mutex.
    std::atomic<bool> alive{true};
    // Guarded by the registry's mutex.
    std::vector<std::weak_ptr<SimConnection>> clients;
};

}  // namespace simulated_xpc_internal

using namespace simulated_xpc_internal;

// The state shared by every connection and listener of one simulation. Methods here take the mutex
// themselves, and it is not recursive, so none may be called with it held.
class SimulatedXpc::Registry {
public:
    struct Service {
        std::function<void()> launcher;
        bool launchable = false;
        std::uint32_t userIdentifier = kPrivilegedUserIdentifier;
        // Counted before the launcher runs, so a start that brings up no listener counts too.
        std::size_t launches = 0;
        std::shared_ptr<Instance> running;
        // Connections made for the name, bound or not; an instance's `clients` are those that
        // reached that run.
        std::vector<std::weak_ptr<SimConnection>> connections;
    };

    // The running instance of `name`, started through its launcher when needed.
    std::shared_ptr<Instance> resolve(const std::string& name) {
        // Copied out so that it runs unlocked: a launcher resumes a listener, and that comes back
        // to makeInstance and start, which lock the same mutex.
        std::function<void()> launcher;
        {
            std::lock_guard lock(mutex);
            auto& service = services[name];
            if (service.running) return service.running;
            if (!service.launchable || !service.launcher) return nullptr;
            launcher = service.launcher;
            ++service.launches;
        }
        launcher();
        std::lock_guard lock(mutex);
        // The launcher must have resumed its listener by the time it returns. One resumed later is
        // not waited for: this gives null, and the sending connection is invalidated.
        return services[name].running;
    }

    // Fixes handler, acceptor and user for the whole run. If the service's user is changed from 0
    // to 501 while it runs, privileged connections are still judged by 0 until the next instance.
    std::shared_ptr<Instance> makeInstance(const std::string& name, Listener::ExportedHandler handler,
                                           std::function<bool(const PeerInfo&)> acceptor) {
        auto instance = std::make_shared<Instance>();
        std::lock_guard lock(mutex);
        instance->generation = nextGeneration++;
        instance->name = name;
        instance->userIdentifier = services[name].userIdentifier;
        instance->handler = std::move(handler);
        instance->acceptor = std::move(acceptor);
        return instance;
    }

    void start(const std::shared_ptr<Instance>& instance) {
        std::shared_ptr<Instance> previous;
        {
            std::lock_guard lock(mutex);
            previous = services[instance->name].running;
        }
        // Called between the two locks because end takes the mutex itself. Clients of the earlier
        // run are interrupted before the new one is entered.
        if (previous) end(previous);
        std::lock_guard lock(mutex);
        services[instance->name].running = instance;
    }

    void end(const std::shared_ptr<Instance>& instance);

    // Only attached connections hear from end that the instance is over.
    void attach(const std::shared_ptr<Instance>& instance, std::weak_ptr<SimConnection> connection) {
        std::lock_guard lock(mutex);
        instance->clients.push_back(std::move(connection));
    }

    void addConnection(const std::string& name, std::weak_ptr<SimConnection> connection) {
        std::lock_guard lock(mutex);
        auto& list = services[name].connections;
        // Sweeps out connections already destroyed, so that the list does not grow with every
        // connection ever made.
        std::erase_if(list, [](const auto& w) { return w.expired(); });
        list.push_back(std::move(connection));
    }

    // Gives strong references, so that the caller can use the connections after the mutex is
    // released without their being destroyed meanwhile.
    std::vector<std::shared_ptr<SimConnection>> liveConnections(const std::string& name) const {
        std::vector<std::shared_ptr<SimConnection>> out;
        std::lock_guard lock(mutex);
        if (auto it = services.find(name); it != services.end()) {
            for (const auto& w : it->second.connections)
                if (auto c = w.lock()) out.push_back(std::move(c));
        }
        return out;
    }

    mutable std::mutex mutex;
    std::map<std::string, Service> services;
    std::uint64_t nextGeneration = 1;
    bool proxyFails = false;
    std::optional<foundation::Error> proxyError;
    PeerInfo clientPeer{4242, 501};
};

namespace simulated_xpc_internal {

using Registry = SimulatedXpc::Registry;

// A connection holds its messages until resumed, and once invalid stays so. Being bound is
// separate: it comes with a message, goes when the service ends, and can come again. It must be
// owned by a shared_ptr, since sending and delivery take references to it.
class SimConnection : public Connection, public std::enable_shared_from_this<SimConnection> {
public:
    SimConnection(std::weak_ptr<Registry> registry, std::string name, ConnectionOptions options)
        : registry_(std::move(registry)),
          name_(std::move(name)),
          options_(options),
          queue_(dispatch::makeSerialQueue("xpc." + name_)) {}

    ~SimConnection() override {
        // Messages still waiting keep their promise of an answer.
        if (pending_.empty()) return;
        // The task takes all it needs by value, because the connection is gone when it runs.
        queue_->async([pending = shared(std::move(pending_)), error = connectionError(Invalid, name_)] {
            for (const auto& p : *pending)
                if (p.onError) p.onError(error);
        });
    }

    void setRemoteObjectInterface(const std::string& protocolName) override {
        std::lock_guard lock(mutex_);
        interface_ = protocolName;
    }
    void setInvalidationHandler(std::function<void()> handler) override {
        std::lock_guard lock(mutex_);
        // After invalidation the handlers have already been taken, so one set now would not run;
        // it is dropped rather than kept with whatever it captures.
        if (!invalid_) invalidation_ = std::move(handler);
    }
    void setInterruptionHandler(std::function<void()> handler) override {
        std::lock_guard lock(mutex_);
        if (!invalid_) interruption_ = std::move(handler);
    }

    void resume() override {
        std::vector<Held> held;
        {
            std::lock_guard lock(mutex_);
            if (resumed_) return;
            resumed_ = true;
            // Taken out under the lock and sent after it, since send locks the same mutex.
            // `resumed_` is set first, or send would hold the messages again.
            held.swap(held_);
        }
        for (auto& h : held) send(std::move(h.message), std::move(h.reply), std::move(h.onError));
    }

    void invalidate() override { invalidateWith(connectionError(Invalid, name_)); }

    std::shared_ptr<RemoteProxy> remoteObjectProxyWithErrorHandler(ErrorHandler handler) override;

    std::shared_ptr<dispatch::Queue> queue() const override { return queue_; }

    // Until an interface name has been set, the connection conforms to nothing.
    bool conformsTo(const std::string& protocolName) const {
        std::lock_guard lock(mutex_);
        return !interface_.empty() && interface_ == protocolName;
    }

    void send(Message message, ReplyHandler reply, ErrorHandler onError) {
        // Measured as the live transport carries it.
        std::vector<std::uint8_t> wireForm;
        MessageCbor::write(message, wireForm);
        // Checked before anything else, so an oversized message fails even on a connection not yet
        // resumed, and starts no service. Exactly kMaxMessageBytes still passes.
        if (wireForm.size() > kMaxMessageBytes) {
            failLater(std::move(reply), std::move(onError), MessageTooLarge);
            return;
        }
        {
            std::unique_lock lock(mutex_);
            if (!invalid_ && !resumed_) {
                held_.push_back(Held{std::move(message), std::move(reply), std::move(onError)});
                return;
            }
            if (invalid_) {
                lock.unlock();
                failLater(std::move(reply), std::move(onError));
                return;
            }
        }
        // Called with `mutex_` released: it may run the launcher and the acceptor, and it locks
        // the mutex itself.
        auto instance = bind();
        if (!instance) {
            if (reply) {
                std::lock_guard lock(mutex_);
                // Entered as pending so that invalidateWith reports it with the others, ahead of
                // the invalidation handler. Generation 0 says that it reached no instance.
                pending_.push_back(Pending{++nextId_, std::move(reply), std::move(onError), 0});
            }
            invalidateWith(connectionError(Invalid, name_));
            return;
        }
        std::uint64_t id = 0;
        std::shared_ptr<dispatch::Queue> serverQueue;
        {
            std::unique_lock lock(mutex_);
            // The connection may have been invalidated, or the service ended, since bind returned.
            // If generation 3 was bound and has ended, `boundGeneration_` is 0 by now and the
            // message fails instead of going to a finished run.
            if (invalid_ || boundGeneration_ != instance->generation) {
                lock.unlock();
                failLater(std::move(reply), std::move(onError));
                return;
            }
            if (reply) {
                // Entered before the message is queued to the service, so that even an immediate
                // answer finds its entry. Ids start at 1; 0 stays for messages that want no reply.
                id = ++nextId_;
                pending_.push_back(Pending{id, std::move(reply), std::move(onError), instance->generation});
            }
            // Copied under the lock, as unbinding may reset the member at any time after it.
            serverQueue = serverQueue_;
        }
        ReplyHandler serverReply;
        if (id != 0) {
            auto self = shared_from_this();
            // Both callbacks hold the connection, which therefore lives at least until the service
            // answers or drops the handler. A drop reaches deliverFailure through ReplyDuty's
            // destructor.
            serverReply = ReplyDuty([self, id](Message answer) { self->deliverReply(id, std::move(answer)); },
                                    [self, id](const std::string& reason) { self->deliverFailure(id, reason); });
        }
        // The client's peer info is read now, when the message is sent, so a later
        // setClientPeerInfo does not alter it for messages already queued.
        serverQueue->async([instance, message = std::move(message), serverReply = shared(std::move(serverReply)),
                            peer = clientPeer()]() mutable {
            // Returning drops the reply handler, which reports a failure. If peerEnded has already
            // taken the pending entry, that report finds nothing, so the client hears of it once.
            if (!instance->alive.load() || !instance->handler) return;
            const CurrentPeerScope current(peer);
            instance->handler(std::move(message), std::move(*serverReply));
        });
    }

    // The serving process of `generation` ended.
    void peerEnded(std::uint64_t generation) {
        std::vector<Pending> failed;
        {
            std::lock_guard lock(mutex_);
            // News of a run this connection is no longer bound to is ignored; it may already be
            // talking to the next one.
            if (invalid_ || boundGeneration_ != generation) return;
            unbindLocked();
            // Stable, so errors are reported in sending order. With 3 ending, generations 3, 0, 3
            // become 0 | 3, 3, and the part after the split is failed.
            auto split = std::stable_partition(pending_.begin(), pending_.end(),
                                               [&](const Pending& p) { return p.generation != generation; });
            std::move(split, pending_.end(), std::back_inserter(failed));
            pending_.erase(split, pending_.end());
        }
        // Holds the connection weakly: the messages get their errors even if it is destroyed
        // first, while the interruption handler runs only if it still exists.
        queue_->async([weak = weak_from_this(), failed = shared(std::move(failed)),
                       error = connectionError(Interrupted, name_)] {
            for (const auto& p : *failed)
                if (p.onError) p.onError(error);
            auto self = weak.lock();
            if (!self) return;
            std::function<void()> handler;
            {
                std::lock_guard lock(self->mutex_);
                // Read when the task runs, so a handler replaced meanwhile is the one used, and
                // one removed by invalidation does not run. It is copied, not moved, because later
                // runs of the service can be interrupted too.
                handler = self->interruption_;
            }
            if (handler) handler();
        });
    }

    void invalidateWith(foundation::Error error) {
        std::vector<Pending> failed;
        std::function<void()> invalidation;
        std::function<void()> interruption;
        std::vector<Held> held;
        {
            std::lock_guard lock(mutex_);
            // The first invalidation wins. Later ones return here, so the invalidation handler
            // runs at most once and no message is failed twice.
            if (invalid_) return;
            invalid_ = true;
            unbindLocked();
            failed.swap(pending_);
            held.swap(held_);
            invalidation.swap(invalidation_);
            interruption.swap(interruption_);
        }
        // Messages held before resume fail like pending ones; those that want no reply vanish
        // without notice. They need no id, since nothing will look them up.
        for (auto& h : held)
            if (h.reply) failed.push_back(Pending{0, std::move(h.reply), std::move(h.onError), 0});
        // Message errors come first and the invalidation handler last, all in one task on the
        // connection's queue.
        queue_->async([failed = shared(std::move(failed)), invalidation = std::move(invalidation), error] {
            for (const auto& p : *failed)
                if (p.onError) p.onError(error);
            if (invalidation) invalidation();
        });
    }

    // Forgets everything unrun: pending messages, handlers, the service.
    void teardown() {
        // Declared outside the locked block so that their contents are destroyed after the mutex
        // is released: what a handler captured may come back to this connection as it goes.
        // Emptying the members also breaks cycles in which a handler holds its own connection.
        std::vector<Pending> pending;
        std::vector<Held> held;
        std::function<void()> invalidation;
        std::function<void()> interruption;
        std::shared_ptr<Instance> bound;
        {
            std::lock_guard lock(mutex_);
            invalid_ = true;
            pending.swap(pending_);
            held.swap(held_);
            invalidation.swap(invalidation_);
            interruption.swap(interruption_);
            bound.swap(bound_);
            boundGeneration_ = 0;
            serverQueue_.reset();
        }
    }

private:
    // A sent message still waiting for its answer; `generation` is the run it went to, and
    // peerEnded picks the ones to fail by it.
    struct Pending {
        std::uint64_t id;
        ReplyHandler reply;
        ErrorHandler onError;
        std::uint64_t generation;
    };
    // A message sent before resume, not yet tied to any instance.
    struct Held {
        Message message;
        ReplyHandler reply;
        ErrorHandler onError;
    };

    void failLater(ReplyHandler reply, ErrorHandler onError, ErrorCode code = Invalid) {
        // Only a message that wants a reply has its failure reported; the reply handler is passed
        // in just for this test and then dropped.
        if (!reply || !onError) return;
        auto error = code == MessageTooLarge
                         ? foundation::Error(kErrorDomain, code, "The message is too large to send.")
                         : connectionError(code, name_);
        // Queued rather than called, so the error handler does not run inside the caller's send.
        queue_->async([onError = std::move(onError), error = std::move(error)] { onError(error); });
    }

    // The caller must hold `mutex_`. The three members change together, which lets send compare
    // the generation alone.
    void unbindLocked() {
        bound_.reset();
        boundGeneration_ = 0;
        serverQueue_.reset();
    }

    // Who this process is to the services it reaches (scriptable, setClientPeerInfo).
    PeerInfo clientPeer() const {
        auto registry = registry_.lock();
        if (!registry) return {};
        std::lock_guard lock(registry->mutex);
        return registry->clientPeer;
    }

    // The running service this connection talks to, reached (and started) when needed.
    std::shared_ptr<Instance> bind() {
        {
            std::lock_guard lock(mutex_);
            // While the bound instance lives it is used again without asking the acceptor. `alive`
            // has to be checked too, because end clears it before its peerEnded reaches this
            // connection.
            if (bound_ && bound_->alive.load() && boundGeneration_ == bound_->generation) return bound_;
        }
        auto registry = registry_.lock();
        if (!registry) return nullptr;
        auto instance = registry->resolve(name_);
        if (!instance) return nullptr;
        // Judged after resolve, so a service running as another user has been started, and its
        // launch counted, before the connection is refused.
        if (options_ == ConnectionOptions::Privileged && instance->userIdentifier != kPrivilegedUserIdentifier)
            return nullptr;
        PeerInfo peer;
        {
            std::lock_guard lock(registry->mutex);
            peer = registry->clientPeer;
        }
        // No acceptor means that every client is accepted. The peer was copied out above so that
        // the acceptor runs without the registry's mutex.
        if (instance->acceptor && !instance->acceptor(peer)) return nullptr;
        registry->attach(instance, weak_from_this());
        std::lock_guard lock(mutex_);
        bound_ = instance;
        boundGeneration_ = instance->generation;
        // A fresh serial queue for each binding: one connection's messages to one run are handled
        // in order, and other connections do not wait for them.
        serverQueue_ = dispatch::makeSerialQueue(name_ + ".peer");
        return instance;
    }

    // The pending message `id`, taken out; nothing when it was answered, failed or
    // dropped already.
    std::optional<Pending> takePending(std::uint64_t id) {
        // Removing the entry under the lock is what keeps a message to one outcome: whoever takes
        // it first reports, and a later answer or failure finds nothing.
        std::lock_guard lock(mutex_);
        auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.id == id; });
        if (it == pending_.end()) return std::nullopt;
        Pending taken = std::move(*it);
        pending_.erase(it);
        return taken;
    }

    // Looks the message up when the task runs, not when it is queued, so it stays silent if the
    // message was failed in between.
    void deliverFailure(std::uint64_t id, const std::string& reason) {
        queue_->async([self = shared_from_this(), id, error = foundation::Error(kErrorDomain, Invalid, reason)] {
            auto pending = self->takePending(id);
            if (pending && pending->onError) pending->onError(error);
        });
    }

    void deliverReply(std::uint64_t id, Message answer) {
        queue_->async([self = shared_from_this(), id, answer = std::move(answer)]() mutable {
            // The entry is sought only at delivery, so an answer already queued is discarded when
            // the connection breaks first. The handler is called as an rvalue because it is used
            // once.
            if (auto pending = self->takePending(id)) std::move(pending->reply)(std::move(answer));
        });
    }

    std::weak_ptr<Registry> registry_;
    const std::string name_;
    const ConnectionOptions options_;
    const std::shared_ptr<dispatch::Queue> queue_;

    // Guards the members below it; those above are set at construction and not changed afterwards.
    mutable std::mutex mutex_;
    std::string interface_;
    std::function<void()> invalidation_;
    std::function<void()> interruption_;
    bool resumed_ = false;
    bool invalid_ = false;
    std::vector<Held> held_;
    std::vector<Pending> pending_;
    std::uint64_t nextId_ = 0;
    std::shared_ptr<Instance> bound_;
    // 0 while unbound, which matches no instance.
    std::uint64_t boundGeneration_ = 0;
    std::shared_ptr<dispatch::Queue> serverQueue_;
};

std::shared_ptr<RemoteProxy> SimConnection::remoteObjectProxyWithErrorHandler(ErrorHandler handler) {
    if (auto registry = registry_.lock()) {
        // The scripted fault is copied under the registry's mutex and acted on after it. Unlike
        // message errors, this one is given to the handler directly, before the call returns.
        bool fails;
        std::optional<foundation::Error> error;
        {
            std::lock_guard lock(registry->mutex);
            fails = registry->proxyFails;
            error = registry->proxyError;
        }
        if (fails) {
            if (error && handler) handler(*error);
            return nullptr;
        }
    }
    return std::make_shared<ConnectionProxy<SimConnection>>(shared_from_this(), std::move(handler));
}

// Serves for one run: `instance_` is kept after the run ends, so a second resume does nothing, and
// a service that was terminated needs a new listener.
class SimListener : public Listener {
public:
    SimListener(std::weak_ptr<Registry> registry, std::string name)
        : registry_(std::move(registry)), name_(std::move(name)) {}

    void setAcceptor(std::function<bool(const PeerInfo&)> shouldAccept) override {
        std::lock_guard lock(mutex_);
        // Taken up by resume; set later, it does not change the instance already made.
        acceptor_ = std::move(shouldAccept);
    }
    void setExportedHandler(ExportedHandler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    void resume() override {
        auto registry = registry_.lock();
        if (!registry) return;
        std::shared_ptr<Instance> instance;
        {
            std::lock_guard lock(mutex_);
            if (instance_ || invalid_) return;
            // Takes the registry's mutex while holding the listener's. Code holding the registry's
            // mutex must therefore not call into a listener.
            instance_ = registry->makeInstance(name_, handler_, acceptor_);
            instance = instance_;
        }
        // Outside the listener's lock, because replacing an earlier run notifies that run's
        // clients.
        registry->start(instance);
    }
    void invalidate() override {
        std::shared_ptr<Instance> instance;
        {
            std::lock_guard lock(mutex_);
            // Set even when nothing was resumed, so that a later resume starts no service.
            invalid_ = true;
            instance = instance_;
        }
        if (auto registry = registry_.lock(); registry && instance) registry->end(instance);
    }

private:
    std::weak_ptr<Registry> registry_;
    const std::string name_;
    std::mutex mutex_;
    std::function<bool(const PeerInfo&)> acceptor_;
    ExportedHandler handler_;
    std::shared_ptr<Instance> instance_;
    bool invalid_ = false;
};

}  // namespace simulated_xpc_internal

// Defined down here because it needs SimConnection complete.
void SimulatedXpc::Registry::end(const std::shared_ptr<Instance>& instance) {
    std::vector<std::shared_ptr<SimConnection>> clients;
    {
        std::lock_guard lock(mutex);
        // Of several callers ending the same instance, only the first goes on, so the clients are
        // told once.
        if (!instance->alive.exchange(false)) return;
        auto& service = services[instance->name];
        // A newer run may already stand in its place and must stay.
        if (service.running == instance) service.running.reset();
        for (const auto& w : instance->clients)
            if (auto c = w.lock()) clients.push_back(std::move(c));
        instance->clients.clear();
    }
    // Called without the registry's mutex, on strong references gathered under it: dropping the
    // last one may destroy a connection along with what its handlers captured.
    for (const auto& c : clients) c->peerEnded(instance->generation);
}

SimulatedXpc::SimulatedXpc() : registry_(std::make_shared<Registry>()) {}

SimulatedXpc::~SimulatedXpc() { shutdown(); }

std::shared_ptr<Connection> SimulatedXpc::makeConnection(const std::string& machServiceName,
                                                         ConnectionOptions options) {
    auto connection = std::make_shared<SimConnection>(registry_, machServiceName, options);
    // Only listed here; the service is neither looked for nor started until a message needs it.
    registry_->addConnection(machServiceName, connection);
    return connection;
}

std::shared_ptr<Listener> SimulatedXpc::makeListener(const std::string& machServiceName) {
    return std::make_shared<SimListener>(registry_, machServiceName);
}

// Not enough by itself for a start on demand: resolve also requires the name to be launchable.
void SimulatedXpc::setLauncher(const std::string& name, std::function<void()> launcher) {
    std::lock_guard lock(registry_->mutex);
    registry_->services[name].launcher = std::move(launcher);
}

void SimulatedXpc::removeLauncher(const std::string& name) {
    // Declared before the lock, so destroyed after it is released; what the launcher captured may
    // call back into the simulation as it goes.
    std::function<void()> dropped;
    std::lock_guard lock(registry_->mutex);
    dropped.swap(registry_->services[name].launcher);
}

void SimulatedXpc::setLaunchable(const std::string& name, bool launchable) {
    std::lock_guard lock(registry_->mutex);
    registry_->services[name].launchable = launchable;
}

bool SimulatedXpc::isLaunchable(const std::string& name) const {
    std::lock_guard lock(registry_->mutex);
    // Uses find, not the subscript, so that asking about an unknown name adds no entry for it.
    auto it = registry_->services.find(name);
    return it != registry_->services.end() && it->second.launchable;
}

bool SimulatedXpc::isRunning(const std::string& name) const {
    std::lock_guard lock(registry_->mutex);
    auto it = registry_->services.find(name);
    return it != registry_->services.end() && it->second.running != nullptr;
}

std::size_t SimulatedXpc::launchCount(const std::string& name) const {
    std::lock_guard lock(registry_->mutex);
    auto it = registry_->services.find(name);
    return it == registry_->services.end() ? 0 : it->second.launches;
}

void SimulatedXpc::terminate(const std::string& name) {
    // Copied out because end takes the mutex itself. Nothing happens when the service is not
    // running.
    std::shared_ptr<Instance> running;
    {
        std::lock_guard lock(registry_->mutex);
        if (auto it = registry_->services.find(name); it != registry_->services.end()) running = it->second.running;
    }
    if (running) registry_->end(running);
}

void SimulatedXpc::setProxyCreationFails(bool fails, std::optional<foundation::Error> error) {
    std::lock_guard lock(registry_->mutex);
    registry_->proxyFails = fails;
    registry_->proxyError = std::move(error);
}

void SimulatedXpc::breakConnections(const std::string& name) {
    for (const auto& c : registry_->liveConnections(name)) c->invalidate();
}

void SimulatedXpc::setServiceUserIdentifier(const std::string& name, std::uint32_t uid) {
    std::lock_guard lock(registry_->mutex);
    // Takes effect with the next instance; a running one keeps the user it was made with.
    registry_->services[name].userIdentifier = uid;
}

void SimulatedXpc::setClientPeerInfo(PeerInfo peer) {
    std::lock_guard lock(registry_->mutex);
    registry_->clientPeer = peer;
}

std::size_t SimulatedXpc::connectionCount(const std::string& name) const {
    // Counts connection objects still in existence, so an invalidated one that somebody still
    // holds is included.
    return registry_->liveConnections(name).size();
}

void SimulatedXpc::shutdown() {
    // These take over what is removed, so that handlers and launchers are destroyed on return,
    // with the registry's mutex released. A second call, such as the destructor's after an
    // explicit one, finds nothing left to take unless more was added.
    std::vector<std::shared_ptr<SimConnection>> connections;
    std::vector<std::shared_ptr<Instance>> instances;
    std::vector<std::function<void()>> launchers;
    {
        std::lock_guard lock(registry_->mutex);
        for (auto& [name, service] : registry_->services) {
            for (const auto& w : service.connections)
                if (auto c = w.lock()) connections.push_back(std::move(c));
            service.connections.clear();
            if (service.running) {
                // Messages already queued to the service see this and are dropped unhandled.
                service.running->alive = false;
                instances.push_back(std::move(service.running));
            }
            if (service.launcher) launchers.push_back(std::move(service.launcher));
            // A moved-from std::function has no specified content, so it is emptied explicitly.
            service.launcher = nullptr;
        }
    }
    // Comes before the instances are let go: a reply handler dropped along with a service's state
    // then finds no pending entry, and no error handler runs.
    for (const auto& c : connections) c->teardown();
    for (const auto& i : instances) {
        std::lock_guard lock(registry_->mutex);
        i->clients.clear();
    }
}

}  // namespace platform::xpc
