#pragma once
// The preferences store and the tunnel providers, in memory and scriptable.
//
// Tests seed saved configurations, change them by hand (as a user who disables one
// in the system settings), set each configuration's tunnel status (which posts the
// status notification) and read what the host did: loads, saves, start options,
// stops and provider messages. Load and save complete on the store's own serial
// queue, and so do the provider's answers; nothing completes inline. Loads and
// saves can be held back (a system that never answers) and released later.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/network_extension/network_extension.h"
#include "platform/network_extension/simulated/saved_configuration.h"

namespace platform::network_extension {

class SimulatedTunnelSession;

class SimulatedNetworkExtension : public Runtime, public std::enable_shared_from_this<SimulatedNetworkExtension> {
public:
    std::string newIdentifier() override;
    void loadAll(TunnelProviderManager::LoadCompletion completion) override;
    void save(std::shared_ptr<TunnelProviderManager> manager, TunnelProviderManager::SaveCompletion completion) override;
    std::shared_ptr<TunnelProviderSession> connection(const std::shared_ptr<TunnelProviderManager>& manager) override;

    // The store, in the order the framework hands the configurations out.
    // Returns the configuration's identifier (the given one, or a new one).
    std::string addConfiguration(SavedConfiguration configuration);
    std::vector<SavedConfiguration> configurations() const;
    std::optional<SavedConfiguration> configuration(const std::string& identifier) const;
    // A change made outside the application, for instance the user disabling it.
    void setEnabled(const std::string& identifier, bool enabled);
    int loadCount() const;
    // Saves that were written (failed saves are not counted).
    int saveCount() const;

    // Faults. Each takes effect for the calls that complete after it is set.
    void setLoadFails(std::optional<Error> error);
    void setSaveFails(std::optional<Error> error);
    // The system refuses every start with this error.
    void setStartRefused(std::optional<Error> error);
    // The providers take messages but never answer them.
    void setSilentProvider(bool silent);
    // While held, loads (saves) reach the store and wait there without completing;
    // a held save writes nothing. Clearing the hold completes the waiting ones, in
    // order, against the store as it is then (faults set meanwhile included).
    void setHoldLoads(bool hold);
    void setHoldSaves(bool hold);

    // The tunnel of one configuration. A configuration whose status no test set is
    // disconnected once saved, invalid before. Setting a status posts the status
    // notification with the session as object; any identifier may be used, also one
    // that the store does not hold (a configuration that is not the application's).
    void setStatus(const std::string& identifier, VPNStatus status);
    VPNStatus status(const std::string& identifier) const;
    // Every start request, accepted or refused, with its options.
    std::vector<StartOptions> startRequests(const std::string& identifier) const;
    int stopCount(const std::string& identifier) const;
    std::vector<Bytes> providerMessages(const std::string& identifier) const;
    // Start requests on every connection, also one whose configuration was never saved.
    std::size_t startRequestCount() const;

private:
    friend class SimulatedTunnelSession;

    using HeldCall = std::function<void()>;

    std::shared_ptr<dispatch::Queue> queue();
    // Runs `call` now, or keeps it in `held` while `hold` is set.
    void runOrHold(const bool& hold, std::vector<HeldCall>& held, HeldCall call);
    // Sets `flag`; clearing it runs what `held` kept, in order, on the store's queue.
    void setHold(bool& flag, std::vector<HeldCall>& held, bool hold);
    void completeLoad(const TunnelProviderManager::LoadCompletion& completion);
    void completeSave(const SavedConfiguration& saved, const TunnelProviderManager::SaveCompletion& completion);
    std::shared_ptr<SimulatedTunnelSession> session(const std::string& identifier);
    std::shared_ptr<SimulatedTunnelSession> existingSession(const std::string& identifier) const;
    // A new manager for the saved configuration, or nothing when it is not saved.
    std::shared_ptr<TunnelProviderManager> savedManager(const std::string& identifier) const;
    bool isSaved(const std::string& identifier) const;
    std::optional<Error> startRefusal() const;
    bool providerIsSilent() const;

    mutable std::mutex mutex_;
    std::shared_ptr<dispatch::Queue> queue_;
    std::vector<SavedConfiguration> configurations_;
    std::map<std::string, std::shared_ptr<SimulatedTunnelSession>> sessions_;
    int nextIdentifier_ = 1;
    int loads_ = 0;
    int saves_ = 0;
    std::optional<Error> loadFails_;
    std::optional<Error> saveFails_;
    std::optional<Error> startRefused_;
    bool silentProvider_ = false;
    bool holdLoads_ = false;
    bool holdSaves_ = false;
    std::vector<HeldCall> heldLoads_;
    std::vector<HeldCall> heldSaves_;
};

}  // namespace platform::network_extension
