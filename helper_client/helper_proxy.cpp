/*
 * Derives proxies that share one connection but report failures to different handlers, each
 * keeping the connection so that it can derive more.
 */
#include "helper_client/helper_proxy.h"

namespace helper_client {

HelperProxy::HelperProxy(std::shared_ptr<platform::xpc::RemoteProxy> remote,
                         std::shared_ptr<platform::xpc::Connection> connection)
    : remote_(std::move(remote)), connection_(std::move(connection)) {}

std::shared_ptr<HelperProxy> HelperProxy::withErrorHandler(platform::xpc::ErrorHandler handler) {
    // Throws std::bad_weak_ptr unless a shared_ptr already owns this proxy.
    if (!connection_) return shared_from_this();
    auto remote = connection_->remoteObjectProxyWithErrorHandler(std::move(handler));
    if (!remote) return shared_from_this();
    return std::make_shared<HelperProxy>(std::move(remote), connection_);
}

}  // namespace helper_client
