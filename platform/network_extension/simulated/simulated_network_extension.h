#pragma once
// The preferences store and the tunnel providers, in memory and scriptable.
#include "platform/network_extension/network_extension.h"

namespace platform::network_extension {

class SimulatedNetworkExtension : public Runtime {
public:
    std::string newIdentifier() override;
    void loadAll(TunnelProviderManager::LoadCompletion completion) override;
    void save(std::shared_ptr<TunnelProviderManager> manager, TunnelProviderManager::SaveCompletion completion) override;
    std::shared_ptr<TunnelProviderSession> connection(const std::shared_ptr<TunnelProviderManager>& manager) override;
};

}  // namespace platform::network_extension
