/*
 * Makes the connections and listeners of one runtime, all sharing a single I/O thread. A
 * connection gets its channel at once, while a listener takes no socket until its resume. Required
 * peer user and service starter are filled in for privileged connections only.
 */
#include "platform/xpc/live/live_xpc.h"

#include <optional>

#include "platform/dispatch/dispatch.h"
#include "platform/live/system_root.h"
#include "platform/xpc/live/client_channel.h"
#include "platform/xpc/live/live_connection.h"
#include "platform/xpc/live/live_listener.h"
#include "platform/xpc/live/service_socket.h"

namespace platform::xpc {

LiveXpc::LiveXpc(ServiceStarter starter) : io_(std::make_shared<live::IoThread>()), starter_(std::move(starter)) {}

// Stopped explicitly, because connections and listeners still held share io_ and would keep it
// from being destroyed here.
LiveXpc::~LiveXpc() { io_->stop(); }

std::shared_ptr<Connection> LiveXpc::makeConnection(const std::string& machServiceName, ConnectionOptions options) {
    std::optional<std::uint32_t> requiredPeerUser;
    ClientChannel::ServiceStarter starter;
    if (options == ConnectionOptions::Privileged) {
        requiredPeerUser = live::privilegedUserIdentifier();
        if (starter_) {
            // Captures a copy of the starter, so the channel can use it without reaching back into
            // this runtime.
            starter = [start = starter_](const std::string& name, std::function<void()> tried) {
                dispatch::makeSerialQueue("xpc.start." + name)->async([start, name, tried = std::move(tried)] {
                    start(name);
                    // Called once start returns, whatever came of it, since start reports no
                    // result.
                    tried();
                });
            };
        }
    }
    // A name that cannot be a service gives an empty path, which is passed on to the channel; a
    // listener throws for it in resume.
    auto channel =
        std::make_shared<ClientChannel>(io_, machServiceName, ServiceSocket::pathFor(machServiceName),
                                        requiredPeerUser, io_->makeQueue("xpc." + machServiceName), std::move(starter));
    io_->track(channel);
    return std::make_shared<LiveConnection>(std::move(channel));
}

std::shared_ptr<Listener> LiveXpc::makeListener(const std::string& machServiceName) {
    return std::make_shared<LiveListener>(io_, machServiceName);
}

}  // namespace platform::xpc
