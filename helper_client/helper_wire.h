#pragma once
// The wire form of VDRHelperProtocol, shared by the host's proxy and the serving
// side. A request is {"method": <name>, "args": {<argument name>: <value>, ...}};
// a reply is an object whose fields depend on the method. Readers return nothing
// for a message of the wrong shape (missing or extra fields, wrong types), so a
// malformed message is rejected, never half-read.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/error.h"
#include "platform/xpc/xpc.h"

namespace helper_client::wire {

using platform::xpc::Message;

// Method names, one per message of the protocol.
namespace method {
inline constexpr const char* exitHelper = "exitHelper";
inline constexpr const char* getVersion = "getVersionWithCompletion";
inline constexpr const char* access = "access";
inline constexpr const char* tunnelInit = "tunnelInit";
inline constexpr const char* getTunnelVersion = "getTunnelVersion";
inline constexpr const char* iosOn = "iosOn";
inline constexpr const char* iosOff = "iosOff";
inline constexpr const char* setHive = "setHive";
inline constexpr const char* setToken = "setToken";
inline constexpr const char* setForce = "setForce";
inline constexpr const char* setRule = "setRule";
inline constexpr const char* inAppUpdate = "inAppUpdateWithPath";
}  // namespace method

Message request(const std::string& methodName, Message args);

// A request's method name and arguments object, when the message has that shape.
struct Request {
    std::string method;
    Message args;
};
std::optional<Request> readRequest(const Message& message);

struct Version {
    std::string version;
    std::string build;
};
struct Access {
    bool ok = false;
    std::string code;
    std::string name;
};

Message emptyReply();
Message versionReply(const std::string& version, const std::string& build);
Message accessReply(bool ok, const std::string& code, const std::string& name);
Message textReply(const std::string& text);
Message errorReply(const std::optional<platform::foundation::Error>& error);

bool readEmptyReply(const Message& reply);
std::optional<Version> readVersionReply(const Message& reply);
std::optional<Access> readAccessReply(const Message& reply);
std::optional<std::string> readTextReply(const Message& reply);
// Outer: whether the reply is well formed; inner: the error it carries, if any.
std::optional<std::optional<platform::foundation::Error>> readErrorReply(const Message& reply);

// An error as domain, code and (when it has one) its localized description.
Message encodeError(const platform::foundation::Error& error);
std::optional<platform::foundation::Error> decodeError(const Message& encoded);

}  // namespace helper_client::wire
