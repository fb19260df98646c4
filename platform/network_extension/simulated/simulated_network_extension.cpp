#include "platform/network_extension/simulated/simulated_network_extension.h"

#include <stdexcept>

namespace platform::network_extension {

std::string SimulatedNetworkExtension::newIdentifier() { throw std::logic_error("not built yet"); }
void SimulatedNetworkExtension::loadAll(TunnelProviderManager::LoadCompletion) { throw std::logic_error("not built yet"); }
void SimulatedNetworkExtension::save(std::shared_ptr<TunnelProviderManager>, TunnelProviderManager::SaveCompletion) {
    throw std::logic_error("not built yet");
}
std::shared_ptr<TunnelProviderSession> SimulatedNetworkExtension::connection(const std::shared_ptr<TunnelProviderManager>&) {
    throw std::logic_error("not built yet");
}

}  // namespace platform::network_extension
