#include "tunnel/provider_message.h"

#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tunnel {
namespace {

constexpr std::string_view kSetHive =
    R"({"cmd": "sethive", "ip":"%@", "port":"%@", "hive":"%@", "dnsProtocol":"%@", "uploadSpeedLimit":"%@", )"
    R"("downloadSpeedLimit":"%@", "ipv6Enable":"%@"})";
constexpr std::string_view kSetToken =
    R"({"cmd": "settoken", "app":"%@", "uid":"%@", "token":"%@", "device":"%@", "version":"%@"})";
constexpr std::string_view kSetForce = R"({"cmd": "setforce", "state":"%@"})";
constexpr std::string_view kSetRule = R"({"cmd": "setrule", "rules":"%@"})";
constexpr std::string_view kPlaceholder = "%@";

// The value as the content of a JSON string: quotes, backslashes and control
// characters escaped, everything else (non-ASCII text included) as it is. Bytes that
// are not UTF-8 become U+FFFD, so that the message stays valid JSON.
std::string jsonStringContent(const OptionalString& value) {
    // An unset value has no text; it goes as the empty string.
    const std::string quoted =
        nlohmann::json(value.value_or("")).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

Bytes fill(std::string_view format, std::initializer_list<const OptionalString*> values) {
    std::string text;
    auto next = values.begin();
    for (;;) {
        const auto at = format.find(kPlaceholder);
        if (at == std::string_view::npos) break;
        if (next == values.end()) throw std::logic_error("provider message: too few values");
        text.append(format.substr(0, at));
        text.append(jsonStringContent(**next++));
        format.remove_prefix(at + kPlaceholder.size());
    }
    if (next != values.end()) throw std::logic_error("provider message: too many values");
    text.append(format);
    return Bytes(text.begin(), text.end());
}

}  // namespace

Bytes setHiveMessage(const OptionalString& ip, const OptionalString& port, const OptionalString& hive,
                     const OptionalString& dnsProtocol, const OptionalString& uploadSpeedLimit,
                     const OptionalString& downloadSpeedLimit, const OptionalString& ipv6Enable) {
    return fill(kSetHive, {&ip, &port, &hive, &dnsProtocol, &uploadSpeedLimit, &downloadSpeedLimit, &ipv6Enable});
}

Bytes setTokenMessage(const OptionalString& app, const OptionalString& uid, const OptionalString& token,
                      const OptionalString& device, const OptionalString& version) {
    return fill(kSetToken, {&app, &uid, &token, &device, &version});
}

Bytes setForceMessage(const OptionalString& state) { return fill(kSetForce, {&state}); }

Bytes setRuleMessage(const OptionalString& rules) { return fill(kSetRule, {&rules}); }

}  // namespace tunnel
