#pragma once
// The handler of the "com.vandrel.app/inAppUpdate" channel: hands a downloaded
// installer to the privileged helper and answers once, with the helper's outcome or
// after 40 seconds. It has its own helper client and connection, apart from the
// VPN handler's, made without an owner.
#include <memory>

#include "helper_client/vdrxpc.h"
#include "platform/ui_engine/plugin.h"
#include "platform/ui_engine/plugin_registrar.h"

namespace update {

inline constexpr const char* kInAppUpdateChannelName = "com.vandrel.app/inAppUpdate";

class InAppUpdate : public platform::ui_engine::Plugin {
public:
    InAppUpdate() = default;

    // Creates the channel on the registrar's messenger and attaches a new handler.
    static void registerWithRegistrar(platform::ui_engine::PluginRegistrar& registrar);

    void handleMethodCall(const platform::ui_engine::MethodCall& call,
                          std::unique_ptr<platform::ui_engine::MethodResult> result) override;

    const helper_client::VDRXPC& xpcService() const { return xpcService_; }
    // Read and written on the main thread only.
    const std::shared_ptr<helper_client::VDRHelperProtocol>& remote() const { return remote_; }

private:
    const helper_client::VDRXPC xpcService_;
    std::shared_ptr<helper_client::VDRHelperProtocol> remote_;
};

}  // namespace update
