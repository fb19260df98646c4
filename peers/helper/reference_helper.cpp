#include "peers/helper/reference_helper.h"

#include <cstdio>
#include <variant>

#include "helper_client/helper_wire.h"
#include "peers/helper/tunnel_library.h"

namespace peers::helper {
namespace method = helper_client::wire::method;

ReferenceHelper::ReferenceHelper(HelperSettings settings, CallJournal journal, UpdateInstaller installer,
                                 std::shared_ptr<platform::dispatch::Queue> updateQueue, std::function<void()> exit)
    : settings_(std::move(settings)),
      journal_(std::move(journal)),
      installer_(std::make_shared<const UpdateInstaller>(std::move(installer))),
      updateQueue_(std::move(updateQueue)),
      exit_(std::move(exit)) {}

void ReferenceHelper::journal(const char* name, std::initializer_list<nlohmann::json> args) const {
    if (!journal_.record(name, nlohmann::json::array_t(args)))
        std::fprintf(stderr, "helper: the journal %s cannot be written\n", journal_.path().c_str());
}

void ReferenceHelper::keep(const std::string& lib, std::map<std::string, std::string> values, std::optional<bool> on) {
    std::lock_guard lock(mutex_);
    values["lib"] = lib;
    for (auto& [name, value] : values) state_.settings[name] = std::move(value);
    if (on) state_.on = *on;
}

ReferenceHelper::TunnelState ReferenceHelper::tunnelState() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void ReferenceHelper::exitHelper() {
    journal(method::exitHelper, {});
    if (exit_) exit_();
}

void ReferenceHelper::getVersionWithCompletion(VersionReply reply) {
    journal(method::getVersion, {});
    reply(settings_.version, settings_.build);
}

void ReferenceHelper::access(const std::string& lib, AccessReply completion) {
    journal(method::access, {lib});
    auto loaded = TunnelLibrary::load(lib);
    if (auto* failed = std::get_if<TunnelLibrary::Failure>(&loaded)) {
        completion(false, failed->code, failed->name);
        return;
    }
    keep(lib, {});
    completion(true, "", "");
}

void ReferenceHelper::tunnelInit(const std::string& lib, const std::string& deviceApp, const std::string& deviceName,
                                 const std::string& deviceBrand, const std::string& deviceModel,
                                 const std::string& deviceOsVersion, EmptyReply completion) {
    journal(method::tunnelInit, {lib, deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion});
    keep(lib, {{"deviceApp", deviceApp},
               {"deviceName", deviceName},
               {"deviceBrand", deviceBrand},
               {"deviceModel", deviceModel},
               {"deviceOsVersion", deviceOsVersion}});
    auto loaded = TunnelLibrary::load(lib);
    if (auto* library = std::get_if<TunnelLibrary>(&loaded))
        library->init(deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion);
    completion();
}

void ReferenceHelper::getTunnelVersion(const std::string& lib, TextReply completion) {
    journal(method::getTunnelVersion, {lib});
    auto loaded = TunnelLibrary::load(lib);
    auto* library = std::get_if<TunnelLibrary>(&loaded);
    completion(library ? library->version() : std::string());
}

void ReferenceHelper::iosOn(const std::string& lib, const std::string& tlsMode, const std::string& dnsMode,
                            bool useProxy, EmptyReply completion) {
    journal(method::iosOn, {lib, tlsMode, dnsMode, useProxy});
    keep(lib, {{"tlsMode", tlsMode}, {"dnsMode", dnsMode}, {"useProxy", useProxy ? "true" : "false"}}, true);
    completion();
}

void ReferenceHelper::iosOff(const std::string& lib, EmptyReply completion) {
    journal(method::iosOff, {lib});
    keep(lib, {}, false);
    completion();
}

void ReferenceHelper::setHive(const std::string& lib, const std::string& ip, const std::string& port,
                              const std::string& hive, const std::string& dnsProtocol,
                              const std::string& uploadSpeedLimit, const std::string& downloadSpeedLimit,
                              const std::string& ipv6Enable, EmptyReply completion) {
    journal(method::setHive, {lib, ip, port, hive, dnsProtocol, uploadSpeedLimit, downloadSpeedLimit, ipv6Enable});
    keep(lib, {{"ip", ip},
               {"port", port},
               {"hive", hive},
               {"dnsProtocol", dnsProtocol},
               {"uploadSpeedLimit", uploadSpeedLimit},
               {"downloadSpeedLimit", downloadSpeedLimit},
               {"ipv6Enable", ipv6Enable}});
    completion();
}

void ReferenceHelper::setToken(const std::string& lib, const std::string& app, const std::string& uid,
                               const std::string& token, const std::string& device, const std::string& version,
                               EmptyReply completion) {
    journal(method::setToken, {lib, app, uid, CallJournal::kMask, device, version});
    keep(lib, {{"app", app}, {"uid", uid}, {"token", token}, {"device", device}, {"version", version}});
    completion();
}

void ReferenceHelper::setForce(const std::string& lib, const std::string& state, EmptyReply completion) {
    journal(method::setForce, {lib, state});
    keep(lib, {{"state", state}});
    completion();
}

void ReferenceHelper::setRule(const std::string& lib, const std::string& rules, EmptyReply completion) {
    journal(method::setRule, {lib, rules});
    keep(lib, {{"rules", rules}});
    completion();
}

void ReferenceHelper::inAppUpdateWithPath(const std::string& path, std::int32_t processID, ErrorReply reply) {
    journal(method::inAppUpdate, {path, processID});
    updateQueue_->async([installer = installer_, path, processID, reply = std::move(reply)] {
        reply(installer->install(path, processID));
    });
}

}  // namespace peers::helper
