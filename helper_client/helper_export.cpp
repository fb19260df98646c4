#include "helper_client/helper_export.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string_view>

#include "helper_client/helper_wire.h"

namespace helper_client {
namespace {

using platform::xpc::Message;
using platform::xpc::ReplyHandler;

// Reads a request's arguments by name; any missing or mistyped one, or one left
// unread, makes the whole request malformed.
class Arguments {
public:
    explicit Arguments(const Message& args) : args_(args) {}

    std::string text(const char* name) {
        const Message* value = take(name);
        if (!value || !value->is_string()) return fail<std::string>();
        return value->get<std::string>();
    }
    bool flag(const char* name) {
        const Message* value = take(name);
        if (!value || !value->is_boolean()) return fail<bool>();
        return value->get<bool>();
    }
    std::int32_t int32(const char* name) {
        const Message* value = take(name);
        if (!value || !value->is_number_integer()) return fail<std::int32_t>();
        if (value->is_number_unsigned()) {
            const auto v = value->get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return fail<std::int32_t>();
            return static_cast<std::int32_t>(v);
        }
        const auto v = value->get<std::int64_t>();
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            return fail<std::int32_t>();
        return static_cast<std::int32_t>(v);
    }
    // Every argument read, each well formed, none left over.
    bool complete() const { return ok_ && read_ == args_.size(); }

private:
    const Message* take(const char* name) {
        auto it = args_.find(name);
        if (it == args_.end()) return nullptr;
        ++read_;
        return &*it;
    }
    template <typename T>
    T fail() {
        ok_ = false;
        return T{};
    }

    const Message& args_;
    std::size_t read_ = 0;
    bool ok_ = true;
};

VDRHelperProtocol::EmptyReply emptyReplier(ReplyHandler reply) {
    return [reply = std::move(reply)] {
        if (reply) reply(wire::emptyReply());
    };
}

using Call = bool (*)(VDRHelperProtocol&, Arguments&, ReplyHandler);

const std::map<std::string_view, Call>& calls() {
    static const std::map<std::string_view, Call> table{
        {wire::method::exitHelper,
         [](VDRHelperProtocol& h, Arguments& a, ReplyHandler) {
             if (!a.complete()) return false;
             h.exitHelper();
             return true;
         }},
        {wire::method::getVersion,
         [](VDRHelperProtocol& h, Arguments& a, ReplyHandler reply) {
             if (!a.complete()) return false;
             h.getVersionWithCompletion([reply = std::move(reply)](std::string version, std::string build) {
                 if (reply) reply(wire::versionReply(version, build));
             });
             return true;
         }},
        {wire::method::access,
         [](VDRHelperProtocol& h, Arguments& a, ReplyHandler reply) {
             auto lib = a.text("lib");
             if (!a.complete()) return false;
             h.access(lib, [reply = std::move(reply)](bool ok, std::string code, std::string name) {
                 if (reply) reply(wire::accessReply(ok, code, name));
             });
             return true;
         }},
        {wire::method::tunnelInit,
         [](VDRHelperProtocol& h, Arguments& a, ReplyHandler reply) {
             auto lib = a.text("lib");
             auto deviceApp = a.text("deviceApp");
             auto deviceName = a.text("deviceName");
             auto deviceBrand = a.text("deviceBrand");
             auto deviceModel = a.text("deviceModel");
             auto deviceOsVersion = a.text("deviceOsVersion");
             if (!a.complete()) return false;
             h.tunnelInit(lib, deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion,
                          emptyReplier(std::move(reply)));
             return true;
         }},
        {wire::method::getTunnelVersion,
         [](VDRHelperProtocol& h, Arguments& a, ReplyHandler reply) {
             auto lib = a.text("lib");
             if (!a.complete()) return false;
             h.getTunnelVersion(lib, [reply = std::move(reply)](std::string text) {
                 if (reply) reply(wire::textReply(text));
             });
             return true;
         }},
        {wire::method::iosOn,
         [](VDRHelperProtocol& h, Arguments& a, ReplyHandler reply) {
             auto lib = a.text("lib");
             auto tlsMode = a.text("tlsMode");
             auto dnsMode = a.text("dnsMode");
             auto useProxy = a.flag("useProxy");
             if (!a.complete()) return false;
             h.iosOn(lib, tlsMode, dnsMode, useProxy, emptyReplier(std::move(reply)));
             return true;
         }},
        {wire::method::iosOff,
         [](VDRHelperProtocol& h, Arguments& a, ReplyHandler reply) {
             auto lib = a.text("lib");
             if (!a.complete()) return false;
             h.iosOff(lib, emptyReplier(std::move(reply)));
             return true;
         }},
        {wire::method::setHive,
         [](VDRHelperProtocol& h, Arguments& a, ReplyHandler reply) {
             auto lib = a.text("lib");
             auto ip = a.text("ip");
             auto port = a.text("port");
             auto hive = a.text("hive");
             auto dnsProtocol = a.text("dnsProtocol");
             auto uploadSpeedLimit = a.text("uploadSpeedLimit");
             auto downloadSpeedLimit = a.text("downloadSpeedLimit");
             auto ipv6Enable = a.text("ipv6Enable");
             if (!a.complete()) return false;
             h.setHive(lib, ip, port, hive, dnsProtocol, uploadSpeedLimit, downloadSpeedLimit, ipv6Enable,
                       emptyReplier(std::move(reply)));
             return true;
         }},
        {wire::method::setToken,
         [](VDRHelperProtocol& h, Arguments& a, ReplyHandler reply) {
             auto lib = a.text("lib");
             auto app = a.text("app");
             auto uid = a.text("uid");
             auto token = a.text("token");
             auto device = a.text("device");
             auto version = a.text("version");
             if (!a.complete()) return false;
             h.setToken(lib, app, uid, token, device, version, emptyReplier(std::move(reply)));
             return true;
         }},
        {wire::method::setForce,
         [](VDRHelperProtocol& h, Arguments& a, ReplyHandler reply) {
             auto lib = a.text("lib");
             auto state = a.text("state");
             if (!a.complete()) return false;
             h.setForce(lib, state, emptyReplier(std::move(reply)));
             return true;
         }},
        {wire::method::setRule,
         [](VDRHelperProtocol& h, Arguments& a, ReplyHandler reply) {
             auto lib = a.text("lib");
             auto rules = a.text("rules");
             if (!a.complete()) return false;
             h.setRule(lib, rules, emptyReplier(std::move(reply)));
             return true;
         }},
        {wire::method::inAppUpdate,
         [](VDRHelperProtocol& h, Arguments& a, ReplyHandler reply) {
             auto path = a.text("path");
             auto processID = a.int32("processID");
             if (!a.complete()) return false;
             h.inAppUpdateWithPath(path, processID,
                                   [reply = std::move(reply)](std::optional<platform::foundation::Error> error) {
                                       if (reply) reply(wire::errorReply(error));
                                   });
             return true;
         }},
    };
    return table;
}

}  // namespace

HelperExport::HelperExport(std::shared_ptr<VDRHelperProtocol> implementation)
    : implementation_(std::move(implementation)) {}

bool HelperExport::handle(const Message& message, ReplyHandler reply) const {
    auto request = wire::readRequest(message);
    if (!request || !implementation_) return false;
    auto it = calls().find(request->method);
    if (it == calls().end()) return false;
    Arguments args(request->args);
    return it->second(*implementation_, args, std::move(reply));
}

platform::xpc::Listener::ExportedHandler HelperExport::exportedHandler(Rejected rejected) const {
    return [self = *this, rejected = std::move(rejected)](const Message& message, ReplyHandler reply) {
        if (!self.handle(message, std::move(reply)) && rejected) rejected(message);
    };
}

}  // namespace helper_client
