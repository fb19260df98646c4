#pragma once
// The serving side of VDRHelperProtocol: reads a message against the protocol's
// table, calls the matching method of an implementation and sends its reply,
// encoded, back. A malformed message (unknown method, missing, extra or mistyped
// argument, an integer out of its type's range) calls nothing.
#include <functional>
#include <memory>

#include "helper_client/vdr_helper_protocol.h"
#include "platform/xpc/xpc.h"

namespace helper_client {

class HelperExport {
public:
    using Rejected = std::function<void()>;

    explicit HelperExport(std::shared_ptr<VDRHelperProtocol> implementation);

    // False, with nothing called and no reply, when `message` is malformed. An
    // empty `reply` means none is wanted; the implementation still gets a block.
    // The arguments are moved out of the message as they are read.
    [[nodiscard]] bool handle(platform::xpc::Message message, platform::xpc::ReplyHandler reply) const;

    // A listener's exported handler serving the implementation; `rejected` hears
    // of malformed messages.
    [[nodiscard]] platform::xpc::Listener::ExportedHandler exportedHandler(Rejected rejected = nullptr) const;

private:
    std::shared_ptr<VDRHelperProtocol> implementation_;
};

}  // namespace helper_client
