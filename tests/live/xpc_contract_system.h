#pragma once
// One implementation of the xpc seam, installed for a test of its contract, with
// what a test needs around it: a service that runs as a process of its own (started,
// killed, or ending by itself), connections and in-process listeners, and a way to
// let the implementation work until something has happened.
//
// The serving process answers, on the service named kServiceName:
//   {"op": "pid"}                 a number that differs for every run of the process
//   {"op": "echo", "value": v}    v
//   {"op": "hold"}                nothing, ever (the reply stays pending)
//   {"op": "exit"}                no answer; the process ends by itself
#include <functional>
#include <memory>
#include <string>

#include "platform/xpc/xpc.h"

namespace live_test {

class XpcContractSystem {
public:
    static constexpr const char* kServiceName = "com.vandrel.contract-service";

    virtual ~XpcContractSystem() = default;

    // A run of the serving process, ready for clients; false when it cannot be had.
    // After the process ended (killed or by itself), this starts the next run.
    virtual bool startService() = 0;
    // The serving process ends at once, as a crash would. It stays down until started.
    virtual void killService() = 0;

    virtual std::shared_ptr<platform::xpc::Connection> makeConnection(const std::string& name,
                                                                      platform::xpc::ConnectionOptions options) = 0;
    virtual std::shared_ptr<platform::xpc::Listener> makeListener(const std::string& name) = 0;
    // Whether listeners of `name` resumed from now on run as the privileged user.
    virtual void setServicePrivileged(const std::string& name, bool privileged) = 0;
    // What a listener's acceptor sees of this process's connections.
    virtual platform::xpc::PeerInfo clientPeer() const = 0;

    // Lets the implementation work until `done` holds (by running the virtual clock,
    // or by waiting a bounded time for real threads); false when it never does.
    virtual bool waitUntil(const std::function<bool()>& done) = 0;
};

}  // namespace live_test
