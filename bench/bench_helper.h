#pragma once
// The least a helper can be for the round-trip benchmark: `getTunnelVersion`
// answers with its own argument, so the reply is as large as the request;
// every other method answers at once with nothing.
#include "helper_client/vdr_helper_protocol.h"

namespace bench {

class BenchHelper : public helper_client::VDRHelperProtocol {
public:
    void exitHelper() override {}
    void getVersionWithCompletion(VersionReply reply) override;
    void access(const std::string& lib, AccessReply completion) override;
    void tunnelInit(const std::string& lib, const std::string& deviceApp, const std::string& deviceName,
                    const std::string& deviceBrand, const std::string& deviceModel,
                    const std::string& deviceOsVersion, EmptyReply completion) override;
    void getTunnelVersion(const std::string& lib, TextReply completion) override;
    void iosOn(const std::string& lib, const std::string& tlsMode, const std::string& dnsMode, bool useProxy,
               EmptyReply completion) override;
    void iosOff(const std::string& lib, EmptyReply completion) override;
    void setHive(const std::string& lib, const std::string& ip, const std::string& port, const std::string& hive,
                 const std::string& dnsProtocol, const std::string& uploadSpeedLimit,
                 const std::string& downloadSpeedLimit, const std::string& ipv6Enable,
                 EmptyReply completion) override;
    void setToken(const std::string& lib, const std::string& app, const std::string& uid, const std::string& token,
                  const std::string& device, const std::string& version, EmptyReply completion) override;
    void setForce(const std::string& lib, const std::string& state, EmptyReply completion) override;
    void setRule(const std::string& lib, const std::string& rules, EmptyReply completion) override;
    void inAppUpdateWithPath(const std::string& path, std::int32_t processID, ErrorReply reply) override;
};

}  // namespace bench
