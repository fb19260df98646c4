/*
 * Forwards connection and listener requests to the XPC runtime of the current platform, which is
 * looked up again on each call, so no runtime is cached here.
 */
#include "platform/xpc/xpc.h"

#include "platform/seam_access.h"

namespace platform::xpc {
namespace {
Runtime& runtime() { return internal::require(current().xpc, "xpc"); }
}  // namespace

std::shared_ptr<Connection> makeConnection(const std::string& machServiceName, ConnectionOptions options) {
    return runtime().makeConnection(machServiceName, options);
}

std::shared_ptr<Listener> makeListener(const std::string& machServiceName) {
    return runtime().makeListener(machServiceName);
}

}  // namespace platform::xpc
