#pragma once
// The live network extension in this process, for one test: a temporary system
// root (VANDREL_SYSTEM_ROOT is set to it and restored afterwards), an application
// bundle whose PlugIns/PacketTunnel.appex holds the given provider program (or no
// provider at all), and the live dispatch, foundation and network extension
// installed over them.
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/live/live_dispatch.h"
#include "platform/foundation/live/live_foundation.h"
#include "platform/network_extension/live/live_network_extension.h"
#include "platform/platform.h"
#include "tests/e2e_tunnel/temporary_root.h"

namespace e2e_tunnel {

class LiveExtensionSystem {
public:
    // The reference provider of VandrelTunnel.app.
    static std::string referenceProvider();
    // A provider that breaks the link as its start option "rogue" says.
    static std::string rogueProvider();

    // `provider` nothing: the bundle has no provider program.
    explicit LiveExtensionSystem(const std::optional<std::string>& provider = referenceProvider());
    ~LiveExtensionSystem();
    LiveExtensionSystem(const LiveExtensionSystem&) = delete;
    LiveExtensionSystem& operator=(const LiveExtensionSystem&) = delete;

    const TemporaryRoot& root() const { return root_; }
    platform::dispatch::LiveDispatch& dispatch() { return *dispatch_; }
    platform::network_extension::LiveNetworkExtension& extension() { return *extension_; }

private:
    TemporaryRoot root_;
    std::optional<std::string> savedRoot_;
    std::shared_ptr<platform::dispatch::LiveDispatch> dispatch_;
    std::shared_ptr<platform::foundation::LiveFoundation> foundation_;
    std::shared_ptr<platform::network_extension::LiveNetworkExtension> extension_;
    std::optional<platform::ScopedPlatform> installed_;
};

}  // namespace e2e_tunnel
