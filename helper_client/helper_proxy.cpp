#include "helper_client/helper_proxy.h"

namespace helper_client {

HelperProxy::HelperProxy(std::shared_ptr<platform::xpc::RemoteProxy> remote) : remote_(std::move(remote)) {}

}  // namespace helper_client
