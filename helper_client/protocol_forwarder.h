#pragma once
// A VDRHelperProtocol whose every method goes to one generic member of `Derived`:
//
//     template <typename Method, typename... Args>
//     void call(const Method& method, typename Method::Block block, const Args&... args);
//
// with the method's row of the table (helper_protocol_table.h), its reply block
// (protocol::NoBlock for a message without a reply) and its arguments in order. The
// host's proxy encodes this way, and helpers that treat every message alike (the
// simulated helper, the bench helper) record and answer this way. A derived class
// may still override single methods. `call` may be private with this a friend.
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "helper_client/helper_protocol_table.h"
#include "helper_client/vdr_helper_protocol.h"

namespace helper_client {

template <typename Derived>
class ProtocolForwarder : public VDRHelperProtocol {
public:
    void exitHelper() override { forward<protocol::exitHelper>(protocol::NoBlock{}); }
    void getVersionWithCompletion(VersionReply reply) override {
        forward<protocol::getVersionWithCompletion>(std::move(reply));
    }
    void access(const std::string& lib, AccessReply completion) override {
        forward<protocol::access>(std::move(completion), lib);
    }
    void tunnelInit(const std::string& lib, const std::string& deviceApp, const std::string& deviceName,
                    const std::string& deviceBrand, const std::string& deviceModel,
                    const std::string& deviceOsVersion, EmptyReply completion) override {
        forward<protocol::tunnelInit>(std::move(completion), lib, deviceApp, deviceName, deviceBrand, deviceModel,
                deviceOsVersion);
    }
    void getTunnelVersion(const std::string& lib, TextReply completion) override {
        forward<protocol::getTunnelVersion>(std::move(completion), lib);
    }
    void iosOn(const std::string& lib, const std::string& tlsMode, const std::string& dnsMode, bool useProxy,
               EmptyReply completion) override {
        forward<protocol::iosOn>(std::move(completion), lib, tlsMode, dnsMode, useProxy);
    }
    void iosOff(const std::string& lib, EmptyReply completion) override {
        forward<protocol::iosOff>(std::move(completion), lib);
    }
    void setHive(const std::string& lib, const std::string& ip, const std::string& port, const std::string& hive,
                 const std::string& dnsProtocol, const std::string& uploadSpeedLimit,
                 const std::string& downloadSpeedLimit, const std::string& ipv6Enable,
                 EmptyReply completion) override {
        forward<protocol::setHive>(std::move(completion), lib, ip, port, hive, dnsProtocol, uploadSpeedLimit,
                downloadSpeedLimit, ipv6Enable);
    }
    void setToken(const std::string& lib, const std::string& app, const std::string& uid, const std::string& token,
                  const std::string& device, const std::string& version, EmptyReply completion) override {
        forward<protocol::setToken>(std::move(completion), lib, app, uid, token, device, version);
    }
    void setForce(const std::string& lib, const std::string& state, EmptyReply completion) override {
        forward<protocol::setForce>(std::move(completion), lib, state);
    }
    void setRule(const std::string& lib, const std::string& rules, EmptyReply completion) override {
        forward<protocol::setRule>(std::move(completion), lib, rules);
    }
    void inAppUpdateWithPath(const std::string& path, std::int32_t processID, ErrorReply reply) override {
        forward<protocol::inAppUpdateWithPath>(std::move(reply), path, processID);
    }

private:
    template <const auto& method, typename... Args>
    void forward(typename std::remove_cvref_t<decltype(method)>::Block block, const Args&... args) {
        using Method = std::remove_cvref_t<decltype(method)>;
        static_assert(protocol::isListed(method.name), "a row listed in kMethods, so that the export knows it");
        static_assert(std::is_same_v<std::tuple<Args...>, typename Method::Arguments>,
                      "the arguments of the row's member function, in its order");
        static_cast<Derived&>(*this).call(method, std::move(block), args...);
    }
};

}  // namespace helper_client
