/*
 * Answers protocol calls by journaling them first, then updating the in-memory state or calling
 * the tunnel library, and replying last. Since the journal comes first, a method named in stallOn
 * is recorded but changes nothing and gets no answer. The library is loaded within each call that
 * uses it and is not held in a member. Updates take another path: WaitingUpdates admits or refuses
 * them on the calling thread, and the update queue installs them and sends the reply.
 */
#include "peers/helper/reference_helper.h"

#include <unistd.h>

#include <cstdio>
#include <variant>

#include "helper_client/helper_protocol_table.h"
#include "helper_client/helper_wire.h"
#include "peers/helper/tunnel_library.h"
#include "platform/xpc/current_peer.h"
#include "platform/xpc/message_json.h"

namespace peers::helper {
namespace protocol = helper_client::protocol;
namespace wire = helper_client::wire;

namespace {
// The stall fault: this thread, and the connection it serves, never go on.
[[noreturn]] void stallForever() {
    // pause returns after a handled signal, hence the loop.
    for (;;) ::pause();
}
}  // namespace

ReferenceHelper::ReferenceHelper(HelperSettings settings, CallJournal journal, UpdateInstaller installer,
                                 std::shared_ptr<platform::dispatch::Queue> updateQueue, std::function<void()> exit)
    : settings_(std::move(settings)),
      journal_(std::move(journal)),
      installer_(std::make_shared<const UpdateInstaller>(std::move(installer))),
      updateQueue_(std::move(updateQueue)),
      exit_(std::move(exit)) {}

// The method object pairs each value with its argument's description, which says whether it is
// secret. Calls must therefore pass the values in the protocol's order, or the wrong one would be
// masked.
template <typename Method, typename... Args>
void ReferenceHelper::journal(const Method& method, const Args&... args) const {
    auto list = nlohmann::json::array();
    method.forEachArgument(
        [&](const protocol::Argument& argument, const auto& value) {
            list.push_back(argument.secret ? nlohmann::json(CallJournal::kMask)
                                           : platform::xpc::toJson(wire::encode(value)));
        },
        args...);
    // A failed write is only reported; the call itself goes on.
    if (!journal_.record(std::string(method.name), list))
        std::fprintf(stderr, "helper: the journal %s cannot be written\n", journal_.path().c_str());
    // Checked after the write, so a stalled call still leaves its line. No lock is held here, so
    // other connections are not blocked by it.
    if (settings_.stallOn.count(std::string(method.name))) stallForever();
}

// Settings and the on flag change under one lock, so tunnelState cannot see half a call. Methods
// that share an argument name overwrite each other's value, and nullopt leaves the flag as it was.
template <typename Method, typename... Args>
void ReferenceHelper::keep(std::optional<bool> on, const Method& method, const Args&... args) {
    std::lock_guard lock(mutex_);
    method.forEachArgument(
        [&](const protocol::Argument& argument, const auto& value) {
            // Values are stored unmasked, secrets included; the mask applies to the journal only.
            state_.settings[std::string(argument.name)] = wire::text(value);
        },
        args...);
    if (on) state_.on = *on;
}

// Returns a copy, so the caller can read it after the lock is released.
ReferenceHelper::TunnelState ReferenceHelper::tunnelState() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void ReferenceHelper::exitHelper() {
    journal(protocol::exitHelper);
    if (exit_) exit_();
}

void ReferenceHelper::getVersionWithCompletion(VersionReply reply) {
    journal(protocol::getVersionWithCompletion);
    std::move(reply)(settings_.version, settings_.build);
}

// The library path is kept only after a successful load; a failed one leaves the earlier settings
// in place and returns the failure's code and name.
void ReferenceHelper::access(const std::string& lib, AccessReply completion) {
    journal(protocol::access, lib);
    auto loaded = TunnelLibrary::load(lib);
    if (auto* failed = std::get_if<TunnelLibrary::Failure>(&loaded)) {
        std::move(completion)(false, failed->code, failed->name);
        return;
    }
    keep(std::nullopt, protocol::access, lib);
    std::move(completion)(true, "", "");
}

void ReferenceHelper::tunnelInit(const std::string& lib, const std::string& deviceApp, const std::string& deviceName,
                                 const std::string& deviceBrand, const std::string& deviceModel,
                                 const std::string& deviceOsVersion, EmptyReply completion) {
    journal(protocol::tunnelInit, lib, deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion);
    // Kept before the load, so the device report is recorded even when the library cannot be
    // loaded. The empty reply does not tell the caller which of the two happened.
    keep(std::nullopt, protocol::tunnelInit, lib, deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion);
    auto loaded = TunnelLibrary::load(lib);
    if (auto* library = std::get_if<TunnelLibrary>(&loaded))
        library->init(deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion);
    std::move(completion)();
}

void ReferenceHelper::getTunnelVersion(const std::string& lib, TextReply completion) {
    journal(protocol::getTunnelVersion, lib);
    auto loaded = TunnelLibrary::load(lib);
    auto* library = std::get_if<TunnelLibrary>(&loaded);
    // An empty text stands for a library that could not be loaded.
    std::move(completion)(library ? library->version() : std::string());
}

void ReferenceHelper::iosOn(const std::string& lib, const std::string& tlsMode, const std::string& dnsMode,
                            bool useProxy, EmptyReply completion) {
    journal(protocol::iosOn, lib, tlsMode, dnsMode, useProxy);
    // Only the remembered state turns on; the library is not called.
    keep(true, protocol::iosOn, lib, tlsMode, dnsMode, useProxy);
    std::move(completion)();
}

void ReferenceHelper::iosOff(const std::string& lib, EmptyReply completion) {
    journal(protocol::iosOff, lib);
    // Turning off clears the flag but leaves the earlier settings, such as the modes given to
    // iosOn, in the map.
    keep(false, protocol::iosOff, lib);
    std::move(completion)();
}

void ReferenceHelper::setHive(const std::string& lib, const std::string& ip, const std::string& port,
                              const std::string& hive, const std::string& dnsProtocol,
                              const std::string& uploadSpeedLimit, const std::string& downloadSpeedLimit,
                              const std::string& ipv6Enable, EmptyReply completion) {
    journal(protocol::setHive, lib, ip, port, hive, dnsProtocol, uploadSpeedLimit, downloadSpeedLimit, ipv6Enable);
    // Stored before the reply, so a caller that has its answer can count on the new values being
    // in the state.
    keep(std::nullopt, protocol::setHive, lib, ip, port, hive, dnsProtocol, uploadSpeedLimit, downloadSpeedLimit,
         ipv6Enable);
    std::move(completion)();
}

void ReferenceHelper::setToken(const std::string& lib, const std::string& app, const std::string& uid,
                               const std::string& token, const std::string& device, const std::string& version,
                               EmptyReply completion) {
    journal(protocol::setToken, lib, app, uid, token, device, version);
    keep(std::nullopt, protocol::setToken, lib, app, uid, token, device, version);
    std::move(completion)();
}

void ReferenceHelper::setForce(const std::string& lib, const std::string& state, EmptyReply completion) {
    journal(protocol::setForce, lib, state);
    keep(std::nullopt, protocol::setForce, lib, state);
    std::move(completion)();
}

void ReferenceHelper::setRule(const std::string& lib, const std::string& rules, EmptyReply completion) {
    journal(protocol::setRule, lib, rules);
    keep(std::nullopt, protocol::setRule, lib, rules);
    std::move(completion)();
}

// Admission happens on the connection's thread and installation on the update queue. The task
// holds shared pointers to the installer and the counts rather than this object, so it does not
// depend on the helper still being alive when it runs.
void ReferenceHelper::inAppUpdateWithPath(const std::string& path, std::int32_t processID, ErrorReply reply) {
    journal(protocol::inAppUpdateWithPath, path, processID);
    // Known only while the call is being served, on this thread.
    const auto caller = platform::xpc::currentPeer();
    // The place is charged to the process the transport reports, not to the processID argument,
    // which the caller chooses. Calls without a known peer share the count of process 0.
    const std::int32_t process = caller ? caller->processIdentifier : 0;
    if (!updates_->enter(process)) {
        std::move(reply)(platform::foundation::Error(UpdateInstaller::kErrorDomain, UpdateInstaller::Busy,
                                                     "Too many updates are waiting to be installed."));
        return;
    }
    // A task is copyable; the reply block, move-only, travels in a shared holder.
    updateQueue_->async([installer = installer_, updates = updates_, process, path, processID, caller,
                         reply = std::make_shared<ErrorReply>(std::move(reply))] {
        auto outcome = installer->install(path, processID, caller);
        // The place is given back before the reply goes out, so a caller that asks again on
        // receiving its answer is not refused on account of the finished update.
        updates->leave(process);
        std::move(*reply)(std::move(outcome));
    });
}

// Both limits are checked and both counts raised under one lock, so simultaneous callers cannot
// overshoot. With two updates pending, a process is refused its third; with eight in all, even a
// newcomer is refused.
bool ReferenceHelper::WaitingUpdates::enter(std::int32_t process) {
    std::lock_guard lock(mutex_);
    auto& mine = byProcess_[process];
    if (total_ >= kMaxWaiting || mine >= kMaxWaitingPerProcess) {
        // The lookup above created a zero entry for a newcomer; removing it keeps refused
        // processes from piling up in the map.
        if (mine == 0) byProcess_.erase(process);
        return false;
    }
    ++mine;
    ++total_;
    return true;
}

// Must be called exactly once for each enter that returned true, with the same process, or the
// counts drift.
void ReferenceHelper::WaitingUpdates::leave(std::int32_t process) {
    std::lock_guard lock(mutex_);
    --total_;
    // An entry that reaches zero is dropped, so the map holds only processes with updates waiting
    // or running.
    if (--byProcess_[process] == 0) byProcess_.erase(process);
}

}  // namespace peers::helper
