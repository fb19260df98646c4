#pragma once
// The interface of the privileged helper daemon. Every reply block is called at
// most once, on the connection's queue; a message on a broken connection gets no
// reply (the caller's own time-out answers for it). The blocks are OnceFunctions:
// whoever holds one calls it as an rvalue, `std::move(reply)(values...)`, or lets it go.
// How each method travels between the processes is in helper_protocol_table.h.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/error.h"
#include "platform/once_function.h"

namespace helper_client {

inline constexpr const char* kHelperProtocolName = "VDRHelperProtocol";

class VDRHelperProtocol {
public:
    using EmptyReply = platform::OnceFunction<void()>;
    using VersionReply = platform::OnceFunction<void(std::string version, std::string build)>;
    using AccessReply = platform::OnceFunction<void(bool ok, std::string code, std::string name)>;
    using TextReply = platform::OnceFunction<void(std::string text)>;
    using ErrorReply = platform::OnceFunction<void(std::optional<platform::foundation::Error> error)>;

    virtual ~VDRHelperProtocol() = default;

    virtual void exitHelper() = 0;
    virtual void getVersionWithCompletion(VersionReply reply) = 0;
    virtual void access(const std::string& lib, AccessReply completion) = 0;
    virtual void tunnelInit(const std::string& lib, const std::string& deviceApp, const std::string& deviceName,
                            const std::string& deviceBrand, const std::string& deviceModel,
                            const std::string& deviceOsVersion, EmptyReply completion) = 0;
    virtual void getTunnelVersion(const std::string& lib, TextReply completion) = 0;
    virtual void iosOn(const std::string& lib, const std::string& tlsMode, const std::string& dnsMode, bool useProxy,
                       EmptyReply completion) = 0;
    virtual void iosOff(const std::string& lib, EmptyReply completion) = 0;
    virtual void setHive(const std::string& lib, const std::string& ip, const std::string& port,
                         const std::string& hive, const std::string& dnsProtocol, const std::string& uploadSpeedLimit,
                         const std::string& downloadSpeedLimit, const std::string& ipv6Enable,
                         EmptyReply completion) = 0;
    virtual void setToken(const std::string& lib, const std::string& app, const std::string& uid,
                          const std::string& token, const std::string& device, const std::string& version,
                          EmptyReply completion) = 0;
    virtual void setForce(const std::string& lib, const std::string& state, EmptyReply completion) = 0;
    virtual void setRule(const std::string& lib, const std::string& rules, EmptyReply completion) = 0;
    virtual void inAppUpdateWithPath(const std::string& path, std::int32_t processID, ErrorReply reply) = 0;
};

}  // namespace helper_client
