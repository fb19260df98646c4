/*
 * Keeps configurations in memory and answers loads and saves on its own serial queue. A request
 * goes through the queue to a hold check, which runs it or parks it, and then to a completing step
 * that reads the failure setting at that moment. Sessions are made on demand per identifier and
 * kept apart from the configurations, so one can exist for an identifier that was not saved.
 * `mutex_` guards this state and is released before a completion runs, so a completion may call
 * back into the store.
 */
#include "platform/network_extension/simulated/simulated_network_extension.h"

#include <algorithm>
#include <stdexcept>

#include "platform/foundation/notification_center.h"
#include "platform/network_extension/simulated/simulated_tunnel_session.h"

namespace platform::network_extension {
namespace {

// Without a protocol, `hasProtocol` must be set to false explicitly, since it starts as true; the
// address and the sleep setting then keep their defaults.
SavedConfiguration describe(const TunnelProviderManager& manager) {
    SavedConfiguration saved;
    saved.identifier = manager.identifier();
    auto protocol = manager.protocolConfiguration();
    saved.hasProtocol = protocol != nullptr;
    if (protocol) {
        saved.serverAddress = protocol->serverAddress();
        saved.disconnectOnSleep = protocol->disconnectOnSleep();
    }
    saved.enabled = manager.isEnabled();
    saved.localizedDescription = manager.localizedDescription();
    return saved;
}

// The reverse of `describe`. The protocol object is new as well, so two managers made from one
// configuration share no state.
std::shared_ptr<TunnelProviderManager> makeManager(const SavedConfiguration& saved) {
    auto manager = std::make_shared<TunnelProviderManager>(saved.identifier);
    if (saved.hasProtocol) {
        auto protocol = std::make_shared<TunnelProviderProtocol>();
        protocol->setServerAddress(saved.serverAddress);
        protocol->setDisconnectOnSleep(saved.disconnectOnSleep);
        manager->setProtocolConfiguration(std::move(protocol));
    }
    manager->setEnabled(saved.enabled);
    manager->setLocalizedDescription(saved.localizedDescription);
    return manager;
}

}  // namespace

std::string SimulatedNetworkExtension::newIdentifier() {
    std::lock_guard lock(mutex_);
    return "configuration-" + std::to_string(nextIdentifier_++);
}

void SimulatedNetworkExtension::loadAll(TunnelProviderManager::LoadCompletion completion) {
    // The queued step owns the store until it has run. After that a parked call has only a weak
    // pointer, and if the store is gone by the time it is released, the completion is never
    // called.
    queue()->async([self = shared_from_this(), completion = std::move(completion)] {
        // A held call does not keep the store alive.
        self->runOrHold(self->holdLoads_, self->heldLoads_, [store = self->weak_from_this(), completion] {
            if (auto s = store.lock()) s->completeLoad(completion);
        });
    });
}

void SimulatedNetworkExtension::save(std::shared_ptr<TunnelProviderManager> manager,
                                     TunnelProviderManager::SaveCompletion completion) {
    // What is saved is the manager as it stands when the save is asked for.
    queue()->async([self = shared_from_this(), saved = describe(*manager), completion = std::move(completion)] {
        self->runOrHold(self->holdSaves_, self->heldSaves_, [store = self->weak_from_this(), saved, completion] {
            if (auto s = store.lock()) s->completeSave(saved, completion);
        });
    });
}

// `hold` and `held` refer to members, so both are used under the lock, and the flag counts as it
// stands when the step runs, not when the request was made. The call itself runs unlocked because
// the completing steps lock `mutex_` themselves.
void SimulatedNetworkExtension::runOrHold(const bool& hold, std::vector<HeldCall>& held, HeldCall call) {
    {
        std::lock_guard lock(mutex_);
        if (hold) {
            held.push_back(std::move(call));
            return;
        }
    }
    call();
}

void SimulatedNetworkExtension::setHold(bool& flag, std::vector<HeldCall>& held, bool hold) {
    std::vector<HeldCall> released;
    {
        std::lock_guard lock(mutex_);
        flag = hold;
        // Flag and list change under one lock, so no call can be parked after the list was emptied
        // and then be left behind.
        if (!hold) released.swap(held);
    }
    // Released calls are queued in their old order and skip the hold check, so holding again at
    // once does not catch them. Requests already in the queue run before them. `queue()` locks
    // `mutex_`, hence the loop outside the lock.
    for (auto& call : released) queue()->async(std::move(call));
}

void SimulatedNetworkExtension::completeLoad(const TunnelProviderManager::LoadCompletion& completion) {
    std::optional<Error> failure;
    std::vector<SavedConfiguration> saved;
    {
        std::lock_guard lock(mutex_);
        // Failed loads are counted too, whereas `completeSave` counts only those that succeed.
        ++loads_;
        failure = loadFails_;
        // A copy is taken so that the managers can be built after the lock is released.
        if (!failure) saved = configurations_;
    }
    if (failure) {
        completion({}, failure);
        return;
    }
    // Every load hands out new objects: a change to one is stored only by saving it.
    std::vector<std::shared_ptr<TunnelProviderManager>> managers;
    for (const auto& configuration : saved) managers.push_back(makeManager(configuration));
    completion(std::move(managers), std::nullopt);
}

void SimulatedNetworkExtension::completeSave(const SavedConfiguration& saved,
                                             const TunnelProviderManager::SaveCompletion& completion) {
    std::optional<Error> failure;
    {
        std::lock_guard lock(mutex_);
        failure = saveFails_;
        if (!failure) {
            ++saves_;
            // A known identifier is replaced in place and keeps its position; a new one goes to
            // the end. Saving "configuration-1" twice leaves one entry and counts two saves.
            auto it = std::find_if(configurations_.begin(), configurations_.end(),
                                   [&](const auto& c) { return c.identifier == saved.identifier; });
            if (it != configurations_.end()) *it = saved;
            else configurations_.push_back(saved);
        }
    }
    completion(failure);
}

// The session depends on the identifier alone, so managers from different loads of one
// configuration get the same connection, and an unsaved manager gets one too.
std::shared_ptr<TunnelProviderSession> SimulatedNetworkExtension::connection(
    const std::shared_ptr<TunnelProviderManager>& manager) {
    return session(manager->identifier());
}

std::string SimulatedNetworkExtension::addConfiguration(SavedConfiguration configuration) {
    // `newIdentifier` locks `mutex_` itself, so it has to be called before the lock below.
    if (configuration.identifier.empty()) configuration.identifier = newIdentifier();
    std::lock_guard lock(mutex_);
    for (const auto& c : configurations_) {
        if (c.identifier == configuration.identifier)
            throw std::logic_error("configuration already saved: " + configuration.identifier);
    }
    configurations_.push_back(configuration);
    return configuration.identifier;
}

std::vector<SavedConfiguration> SimulatedNetworkExtension::configurations() const {
    std::lock_guard lock(mutex_);
    return configurations_;
}

std::optional<SavedConfiguration> SimulatedNetworkExtension::configuration(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    for (const auto& c : configurations_) {
        if (c.identifier == identifier) return c;
    }
    return std::nullopt;
}

// Changes the stored entry directly: no save is counted, and managers handed out earlier keep
// their old value. An unknown identifier throws.
void SimulatedNetworkExtension::setEnabled(const std::string& identifier, bool enabled) {
    std::lock_guard lock(mutex_);
    for (auto& c : configurations_) {
        if (c.identifier == identifier) {
            c.enabled = enabled;
            return;
        }
    }
    throw std::logic_error("no saved configuration " + identifier);
}

int SimulatedNetworkExtension::loadCount() const {
    std::lock_guard lock(mutex_);
    return loads_;
}

int SimulatedNetworkExtension::saveCount() const {
    std::lock_guard lock(mutex_);
    return saves_;
}

// Read when a load completes, so an error set while a load is held makes that load fail. It stays
// in force until it is set to nothing.
void SimulatedNetworkExtension::setLoadFails(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    loadFails_ = std::move(error);
}

void SimulatedNetworkExtension::setSaveFails(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    saveFails_ = std::move(error);
}

void SimulatedNetworkExtension::setStartRefused(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    startRefused_ = std::move(error);
}

void SimulatedNetworkExtension::setSilentProvider(bool silent) {
    std::lock_guard lock(mutex_);
    silentProvider_ = silent;
}

void SimulatedNetworkExtension::setHoldLoads(bool hold) { setHold(holdLoads_, heldLoads_, hold); }

void SimulatedNetworkExtension::setHoldSaves(bool hold) { setHold(holdSaves_, heldSaves_, hold); }

// Creates the session if there is none yet. The status is set before the notification goes out, so
// an observer that reads it finds the new one. The notification is posted even if the status is
// the same as before.
void SimulatedNetworkExtension::setStatus(const std::string& identifier, VPNStatus status) {
    auto changed = session(identifier);
    changed->setStatus(status);
    // The pointer is converted to the base session type, which is the object type the
    // notification's contract names.
    foundation::NotificationCenter::defaultCenter().post(
        {kVPNStatusDidChangeNotification, std::shared_ptr<TunnelProviderSession>(changed)});
}

// A session's own status comes first, even for an unsaved identifier. Without a session, a saved
// configuration counts as disconnected and an unknown one as invalid; asking creates no session.
VPNStatus SimulatedNetworkExtension::status(const std::string& identifier) const {
    if (auto s = existingSession(identifier)) return s->status();
    return isSaved(identifier) ? VPNStatus::Disconnected : VPNStatus::Invalid;
}

// An identifier without a session gives an empty list, and none is created for it.
std::vector<StartOptions> SimulatedNetworkExtension::startRequests(const std::string& identifier) const {
    auto s = existingSession(identifier);
    return s ? s->startRequests() : std::vector<StartOptions>{};
}

int SimulatedNetworkExtension::stopCount(const std::string& identifier) const {
    auto s = existingSession(identifier);
    return s ? s->stopCount() : 0;
}

std::vector<Bytes> SimulatedNetworkExtension::providerMessages(const std::string& identifier) const {
    auto s = existingSession(identifier);
    return s ? s->providerMessages() : std::vector<Bytes>{};
}

// The sessions are copied under the lock and asked after its release, so no session code runs
// while `mutex_` is held. Two sessions with 2 and 1 requests give 3.
std::size_t SimulatedNetworkExtension::startRequestCount() const {
    std::vector<std::shared_ptr<SimulatedTunnelSession>> all;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [identifier, s] : sessions_) all.push_back(s);
    }
    std::size_t count = 0;
    for (const auto& s : all) count += s->startRequests().size();
    return count;
}

std::shared_ptr<dispatch::Queue> SimulatedNetworkExtension::queue() {
    // Made on first use: the store is built before its platform is installed.
    std::lock_guard lock(mutex_);
    // Tested under the lock, so two threads that come first together still get the same queue.
    if (!queue_) queue_ = dispatch::makeSerialQueue("network_extension");
    return queue_;
}

std::shared_ptr<SimulatedTunnelSession> SimulatedNetworkExtension::session(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    // The lookup inserts an empty entry for a new identifier, which the next line fills. The
    // session gets a weak pointer to the store, because the store owns its sessions and a strong
    // one would keep both alive for good.
    auto& s = sessions_[identifier];
    if (!s) s = std::make_shared<SimulatedTunnelSession>(identifier, weak_from_this());
    return s;
}

std::shared_ptr<SimulatedTunnelSession> SimulatedNetworkExtension::existingSession(
    const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(identifier);
    return it != sessions_.end() ? it->second : nullptr;
}

// Builds a new manager from the stored values on each call, so unsaved changes in other managers
// do not show; null when the identifier is not saved.
std::shared_ptr<TunnelProviderManager> SimulatedNetworkExtension::savedManager(const std::string& identifier) const {
    auto saved = configuration(identifier);
    return saved ? makeManager(*saved) : nullptr;
}

bool SimulatedNetworkExtension::isSaved(const std::string& identifier) const {
    return configuration(identifier).has_value();
}

std::optional<Error> SimulatedNetworkExtension::startRefusal() const {
    std::lock_guard lock(mutex_);
    return startRefused_;
}

bool SimulatedNetworkExtension::providerIsSilent() const {
    std::lock_guard lock(mutex_);
    return silentProvider_;
}

}  // namespace platform::network_extension
