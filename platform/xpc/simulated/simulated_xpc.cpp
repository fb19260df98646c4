#include "platform/xpc/simulated/simulated_xpc.h"

#include <stdexcept>

namespace platform::xpc {

std::shared_ptr<Connection> SimulatedXpc::makeConnection(const std::string&, ConnectionOptions) {
    throw std::logic_error("not built yet");
}
std::shared_ptr<Listener> SimulatedXpc::makeListener(const std::string&) { throw std::logic_error("not built yet"); }

}  // namespace platform::xpc
