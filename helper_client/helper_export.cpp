#include "helper_client/helper_export.h"

#include <tuple>
#include <utility>

#include "helper_client/helper_protocol_table.h"
#include "helper_client/helper_wire.h"

namespace helper_client {
namespace {

using platform::xpc::Message;
using platform::xpc::ReplyHandler;

// The block handed to the implementation: it encodes the values it is called with
// as `method`'s reply and sends them through `reply`, when a reply is wanted.
template <typename Method>
typename Method::Block replier(const Method& method, ReplyHandler reply) {
    return [row = &method, reply = std::move(reply)](auto... values) mutable {
        if (reply) std::move(reply)(row->replyMessage(std::move(values)...));
    };
}

// Calls `method` of `implementation` with `arguments`, and its block when it has one.
template <typename Method>
void call(VDRHelperProtocol& implementation, const Method& method, typename Method::Arguments arguments,
          ReplyHandler reply) {
    std::apply(
        [&](const auto&... args) {
            if constexpr (Method::kHasReply)
                (implementation.*method.member)(args..., replier(method, std::move(reply)));
            else
                (implementation.*method.member)(args...);
        },
        arguments);
}

}  // namespace

HelperExport::HelperExport(std::shared_ptr<VDRHelperProtocol> implementation)
    : implementation_(std::move(implementation)) {}

bool HelperExport::handle(Message message, ReplyHandler reply) const {
    auto request = wire::readRequest(message);
    if (!request || !implementation_) return false;
    return protocol::visitMethod(request->method, [&](const auto& method) {
        auto arguments = method.readArguments(std::move(request->args));
        if (!arguments.isWellFormed()) return false;
        call(*implementation_, method, std::move(arguments).values(), std::move(reply));
        return true;
    });
}

platform::xpc::Listener::ExportedHandler HelperExport::exportedHandler(Rejected rejected) const {
    return [self = *this, rejected = std::move(rejected)](Message message, ReplyHandler reply) {
        if (!self.handle(std::move(message), std::move(reply)) && rejected) rejected();
    };
}

}  // namespace helper_client
