#include "helper_client/helper_proxy.h"

#include "helper_client/helper_wire.h"

namespace helper_client {

using platform::xpc::Message;

HelperProxy::HelperProxy(std::shared_ptr<platform::xpc::RemoteProxy> remote) : remote_(std::move(remote)) {}

void HelperProxy::sendExpectingEmpty(const char* method, Message args, EmptyReply completion) {
    // A reply is always asked for, even by a caller without a block, so that the
    // helper answers every message in the same way.
    remote_->send(wire::request(method, std::move(args)), [completion = std::move(completion)](Message reply) {
        if (wire::readEmptyReply(reply) && completion) completion();
    });
}

void HelperProxy::exitHelper() { remote_->send(wire::request(wire::method::exitHelper, Message::object())); }

void HelperProxy::getVersionWithCompletion(VersionReply reply) {
    remote_->send(wire::request(wire::method::getVersion, Message::object()),
                  [reply = std::move(reply)](Message answer) {
                      auto read = wire::readVersionReply(answer);
                      if (read && reply) reply(std::move(read->version), std::move(read->build));
                  });
}

void HelperProxy::access(const std::string& lib, AccessReply completion) {
    remote_->send(wire::request(wire::method::access, {{"lib", lib}}),
                  [completion = std::move(completion)](Message answer) {
                      auto read = wire::readAccessReply(answer);
                      if (read && completion) completion(read->ok, std::move(read->code), std::move(read->name));
                  });
}

void HelperProxy::tunnelInit(const std::string& lib, const std::string& deviceApp, const std::string& deviceName,
                             const std::string& deviceBrand, const std::string& deviceModel,
                             const std::string& deviceOsVersion, EmptyReply completion) {
    sendExpectingEmpty(wire::method::tunnelInit,
                       {{"lib", lib},
                        {"deviceApp", deviceApp},
                        {"deviceName", deviceName},
                        {"deviceBrand", deviceBrand},
                        {"deviceModel", deviceModel},
                        {"deviceOsVersion", deviceOsVersion}},
                       std::move(completion));
}

void HelperProxy::getTunnelVersion(const std::string& lib, TextReply completion) {
    remote_->send(wire::request(wire::method::getTunnelVersion, {{"lib", lib}}),
                  [completion = std::move(completion)](Message answer) {
                      auto read = wire::readTextReply(answer);
                      if (read && completion) completion(std::move(*read));
                  });
}

void HelperProxy::iosOn(const std::string& lib, const std::string& tlsMode, const std::string& dnsMode, bool useProxy,
                        EmptyReply completion) {
    sendExpectingEmpty(wire::method::iosOn,
                       {{"lib", lib}, {"tlsMode", tlsMode}, {"dnsMode", dnsMode}, {"useProxy", useProxy}},
                       std::move(completion));
}

void HelperProxy::iosOff(const std::string& lib, EmptyReply completion) {
    sendExpectingEmpty(wire::method::iosOff, {{"lib", lib}}, std::move(completion));
}

void HelperProxy::setHive(const std::string& lib, const std::string& ip, const std::string& port,
                          const std::string& hive, const std::string& dnsProtocol, const std::string& uploadSpeedLimit,
                          const std::string& downloadSpeedLimit, const std::string& ipv6Enable,
                          EmptyReply completion) {
    sendExpectingEmpty(wire::method::setHive,
                       {{"lib", lib},
                        {"ip", ip},
                        {"port", port},
                        {"hive", hive},
                        {"dnsProtocol", dnsProtocol},
                        {"uploadSpeedLimit", uploadSpeedLimit},
                        {"downloadSpeedLimit", downloadSpeedLimit},
                        {"ipv6Enable", ipv6Enable}},
                       std::move(completion));
}

void HelperProxy::setToken(const std::string& lib, const std::string& app, const std::string& uid,
                           const std::string& token, const std::string& device, const std::string& version,
                           EmptyReply completion) {
    sendExpectingEmpty(wire::method::setToken,
                       {{"lib", lib}, {"app", app}, {"uid", uid}, {"token", token}, {"device", device},
                        {"version", version}},
                       std::move(completion));
}

void HelperProxy::setForce(const std::string& lib, const std::string& state, EmptyReply completion) {
    sendExpectingEmpty(wire::method::setForce, {{"lib", lib}, {"state", state}}, std::move(completion));
}

void HelperProxy::setRule(const std::string& lib, const std::string& rules, EmptyReply completion) {
    sendExpectingEmpty(wire::method::setRule, {{"lib", lib}, {"rules", rules}}, std::move(completion));
}

void HelperProxy::inAppUpdateWithPath(const std::string& path, std::int32_t processID, ErrorReply reply) {
    remote_->send(wire::request(wire::method::inAppUpdate, {{"path", path}, {"processID", processID}}),
                  [reply = std::move(reply)](Message answer) {
                      auto read = wire::readErrorReply(answer);
                      if (read && reply) reply(std::move(*read));
                  });
}

}  // namespace helper_client
