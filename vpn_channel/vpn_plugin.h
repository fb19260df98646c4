#pragma once
// The handler of the "com.vandrel.app/vpn" channel. It decides once, at
// construction, how this process drives the tunnel (through the packet-tunnel
// provider when the bundle carries one, else through the privileged helper), stores
// the values of every call, answers the synchronous methods and hands the others
// to the routed operations.
//
// Threads: calls arrive on the main thread. State that helper connection queues
// also touch (`remote`, `hasUpdate`, `vpnOn`, the stored settings) is guarded by
// one mutex, never held while calling out.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "helper_client/vdrxpc.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui_engine/plugin.h"
#include "platform/ui_engine/plugin_registrar.h"
#include "tunnel/vpn_manager.h"
#include "vpn_channel/stored_settings.h"

namespace vpn_channel {

inline constexpr const char* kVPNChannelName = "com.vandrel.app/vpn";

class VPNPlugin : public platform::ui_engine::Plugin,
                  public helper_client::HelperOwner,
                  public std::enable_shared_from_this<VPNPlugin> {
public:
    VPNPlugin();

    // Creates the channel on the registrar's messenger and attaches this handler.
    void registerWithRegistrar(platform::ui_engine::PluginRegistrar& registrar);

    void handleMethodCall(const platform::ui_engine::MethodCall& call,
                          std::unique_ptr<platform::ui_engine::MethodResult> result) override;

    // Helper lifecycle.
    void applyVersionCheck(std::optional<bool> result);
    void reconnectHelper();
    void restoreHelperState() override;
    void replayHelperSettings(const std::shared_ptr<helper_client::VDRHelperProtocol>& proxy);
    void stopForTermination(std::shared_ptr<platform::dispatch::Semaphore> semaphore);

    // State, read atomically.
    tunnel::VPNManager& vpn() const { return *vpn_; }
    const helper_client::VDRXPC& xpcService() const { return xpcService_; }
    std::shared_ptr<helper_client::VDRHelperProtocol> remote() const;
    std::shared_ptr<helper_client::VDRHelperProtocol> currentRemote() override { return remote(); }
    std::optional<bool> hasUpdate() const;
    const std::string& dylib() const { return dylib_; }
    bool vpnOn() const;
    StoredSettings settings() const;
    bool hasPacketTunnel() const { return hasPacketTunnel_; }

    // For the routed operations.
    void setRemote(std::shared_ptr<helper_client::VDRHelperProtocol> proxy);
    void setVpnOn(bool on);
    // Marks a version check as under way; false when one ran or runs already.
    bool beginVersionCheck();
    // The helper proxy, connecting (and maybe installing) when there is none.
    // Throws helper_client::XPCError.
    std::shared_ptr<helper_client::VDRHelperProtocol> obtainRemote();

private:
    void store(const std::string& method, const platform::ui_engine::Value& arguments);
    // Clears `remote` only while it still holds `proxy`.
    void dropRemote(const std::shared_ptr<helper_client::VDRHelperProtocol>& proxy);

    // Declaration order is construction order.
    const std::shared_ptr<tunnel::VPNManager> vpn_;
    const helper_client::VDRXPC xpcService_;
    mutable std::mutex mutex_;
    std::shared_ptr<helper_client::VDRHelperProtocol> remote_;
    std::optional<bool> hasUpdate_;
    const std::string dylib_;
    bool vpnOn_ = false;
    StoredSettings settings_;
    const bool hasPacketTunnel_;
};

}  // namespace vpn_channel
