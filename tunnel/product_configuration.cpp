/*
 * Recognises and builds the one VPN configuration that belongs to the product: the server address
 * written when it is built is the one compared on lookup, so a saved configuration is found again.
 */
#include "tunnel/product_configuration.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/foundation/bundle.h"

namespace tunnel {
namespace network_extension = platform::network_extension;

namespace {
constexpr std::array<std::string_view, 2> kEnablingCommands = {"access", "start"};
}  // namespace

bool isProductConfiguration(const network_extension::TunnelProviderManager& manager) {
    const auto protocol = manager.protocolConfiguration();
    // Without a protocol or an address there is nothing to compare, and the answer is no.
    if (!protocol) return false;
    const auto address = protocol->serverAddress();
    return address && *address == kProductServerAddress;
}

std::shared_ptr<network_extension::TunnelProviderManager> makeProductConfiguration() {
    auto protocol = std::make_shared<network_extension::TunnelProviderProtocol>();
    protocol->setDisconnectOnSleep(false);
    protocol->setServerAddress(kProductServerAddress);

    auto manager = network_extension::TunnelProviderManager::create();
    // Enabled from the start, so that the next lookup can use it without another save.
    manager->setEnabled(true);
    manager->setProtocolConfiguration(std::move(protocol));
    manager->setLocalizedDescription(
        platform::foundation::Bundle::mainBundle()->localizedString(kProductServerAddress, kProductServerAddress));
    return manager;
}

bool isEnablingCommand(const std::string& command) {
    // The whole word must match, case included: "start" passes, "Start" does not.
    return std::find(kEnablingCommands.begin(), kEnablingCommands.end(), command) != kEnablingCommands.end();
}

}  // namespace tunnel
