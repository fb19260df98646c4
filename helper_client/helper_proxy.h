#pragma once
// The host's side of VDRHelperProtocol: each method becomes one message on an XPC
// proxy, encoded from its row of the protocol's table, and each reply is read back
// into the method's reply block. A reply of the wrong shape is dropped, like a lost
// one: the caller's time-out answers.
#include <memory>
#include <tuple>
#include <utility>

#include "helper_client/protocol_forwarder.h"
#include "platform/xpc/xpc.h"

namespace helper_client {

class HelperProxy : public ProtocolForwarder<HelperProxy>, public std::enable_shared_from_this<HelperProxy> {
public:
    // `remote` keeps its connection alive, so the connection lives as long as this.
    // With `connection` (the one `remote` came from), callers can have their own
    // error handlers.
    explicit HelperProxy(std::shared_ptr<platform::xpc::RemoteProxy> remote,
                         std::shared_ptr<platform::xpc::Connection> connection = nullptr);

    // The same helper over the same connection, whose messages' failures go to
    // `handler` instead (as a proxy made with it would); without the connection,
    // this proxy itself.
    std::shared_ptr<HelperProxy> withErrorHandler(platform::xpc::ErrorHandler handler);

private:
    friend class ProtocolForwarder<HelperProxy>;

    template <typename Method, typename... Args>
    void call(const Method& method, typename Method::Block block, const Args&... args) {
        auto request = method.request(args...);
        if constexpr (!Method::kHasReply) {
            remote_->send(std::move(request));
        } else {
            // A reply is always asked for, even by a caller without a block, so that
            // the helper answers every message in the same way.
            remote_->send(std::move(request),
                          [row = &method, block = std::move(block)](platform::xpc::Message reply) mutable {
                              auto read = row->readReply(std::move(reply));
                              if (read.isWellFormed() && block) std::apply(std::move(block), std::move(read).values());
                          });
        }
    }

    std::shared_ptr<platform::xpc::RemoteProxy> remote_;
    std::shared_ptr<platform::xpc::Connection> connection_;
};

}  // namespace helper_client
