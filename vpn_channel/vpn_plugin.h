#pragma once
// The handler of the "com.vandrel.app/vpn" channel. It decides once, at
// construction, how this process drives the tunnel (through the packet-tunnel
// provider when the bundle carries one, else through the privileged helper) and
// makes that backend; it stores the values of every call, answers the synchronous
// methods and hands the others to the routed operations, which call the backend.
//
// Threads: calls arrive on the main thread. The stored settings are also read by the
// helper session on a connection's queue; the store guards them.
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/ui_engine/plugin.h"
#include "platform/ui_engine/plugin_registrar.h"
#include "tunnel/vpn_manager.h"
#include "vpn_channel/helper_session.h"
#include "vpn_channel/settings_store.h"
#include "vpn_channel/tunnel_backend.h"

namespace vpn_channel {

inline constexpr const char* kVPNChannelName = "com.vandrel.app/vpn";

class VPNPlugin : public platform::ui_engine::Plugin, public std::enable_shared_from_this<VPNPlugin> {
public:
    VPNPlugin();

    // Creates the channel on the registrar's messenger and attaches this handler.
    void registerWithRegistrar(platform::ui_engine::PluginRegistrar& registrar);

    void handleMethodCall(const platform::ui_engine::MethodCall& call,
                          std::unique_ptr<platform::ui_engine::MethodResult> result) override;

    // At termination: the backend turns the tunnel off as its mode wants and
    // signals `semaphore` once.
    void stopForTermination(std::shared_ptr<platform::dispatch::Semaphore> semaphore);

    tunnel::VPNManager& vpn() const { return *vpn_; }
    TunnelBackend& backend() const { return *backend_; }
    tunnel::TunnelSettings settings() const { return settings_->snapshot(); }
    const std::string& dylib() const { return dylib_; }
    bool hasPacketTunnel() const { return hasPacketTunnel_; }

    // The helper session's state; absent, none and false in packet-tunnel mode.
    std::shared_ptr<helper_client::VDRHelperProtocol> remote() const;
    std::optional<bool> hasUpdate() const;
    bool vpnOn() const;

private:
    // Declaration order is construction order.
    const std::shared_ptr<tunnel::VPNManager> vpn_;
    const std::shared_ptr<SettingsStore> settings_;
    const std::string dylib_;
    const bool hasPacketTunnel_;
    // Set in helper mode only.
    const std::shared_ptr<HelperSession> helperSession_;
    const std::unique_ptr<TunnelBackend> backend_;
};

}  // namespace vpn_channel
