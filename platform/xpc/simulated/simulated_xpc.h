#pragma once
// XPC in memory. Services are listeners in this process; a service that is not
// running is started on demand, as launchd would, by the launcher registered for
// its name, provided it is launchable (installed). Every connection has its own
// serial queue on the simulated clock; messages reach the service on a queue of
// the serving side, replies come back on the connection's queue.
//
// A connection reaches its service lazily, with its first message: a service that
// is not running and cannot be started, a privileged connection to a service that
// does not run as root, or an acceptor that refuses, invalidates the connection.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/xpc/xpc.h"

namespace platform::xpc {

class SimulatedXpc : public Runtime {
public:
    SimulatedXpc();
    ~SimulatedXpc() override;
    SimulatedXpc(const SimulatedXpc&) = delete;
    SimulatedXpc& operator=(const SimulatedXpc&) = delete;

    std::shared_ptr<Connection> makeConnection(const std::string& machServiceName, ConnectionOptions options) override;
    std::shared_ptr<Listener> makeListener(const std::string& machServiceName) override;

    // launchd's side. The launcher is the program started for `name` when a message
    // needs the service; it makes and resumes the service's listener.
    void setLauncher(const std::string& name, std::function<void()> launcher);
    void removeLauncher(const std::string& name);
    // Whether launchd may start `name` (a blessed helper is launchable).
    void setLaunchable(const std::string& name, bool launchable);
    bool isLaunchable(const std::string& name) const;
    bool isRunning(const std::string& name) const;
    // How often the launcher of `name` was started.
    std::size_t launchCount(const std::string& name) const;
    // The serving process of `name` ends (exit or crash): the connections that
    // reached it get the error handlers of their pending messages, then their
    // interruption handler. The next message starts the service again.
    void terminate(const std::string& name);

    // Faults.
    // While set, `remoteObjectProxyWithErrorHandler` returns nothing, handing
    // `error` (when given) to the error handler first.
    void setProxyCreationFails(bool fails, std::optional<foundation::Error> error = std::nullopt);
    // Every connection to `name` made so far breaks: its pending messages get their
    // error handler, its invalidation handler runs, and it never replies again.
    void breakConnections(const std::string& name);
    // The user a service runs as (root, 0, by default); a privileged connection
    // refuses any other.
    void setServiceUserIdentifier(const std::string& name, std::uint32_t uid);
    // What listeners' acceptors see of the connecting process.
    void setClientPeerInfo(PeerInfo peer);

    // Connections to `name` still alive.
    std::size_t connectionCount(const std::string& name) const;

    // Drops every connection's pending messages and handlers unrun and stops every
    // service, so that nothing they hold outlives the simulation.
    void shutdown();

    class Registry;

private:
    std::shared_ptr<Registry> registry_;
};

}  // namespace platform::xpc
