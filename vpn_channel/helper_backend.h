#pragma once
// The tunnel through the privileged helper: every call obtains the session's proxy
// (connecting, and installing the helper, when there is none) and sends the matching
// helper message with the core library's path first. When no proxy can be had the
// call is answered at once with the connection error and nothing is sent; so is a
// call whose message is too large to send.
#include <memory>

#include "vpn_channel/helper_session.h"
#include "vpn_channel/tunnel_backend.h"

namespace vpn_channel {

class HelperBackend final : public TunnelBackend {
public:
    explicit HelperBackend(std::shared_ptr<HelperSession> session) : session_(std::move(session)) {}

    Handoff access(RequestPtr request) override;
    Handoff init(const tunnel::TunnelSettings& settings, RequestPtr request) override;
    // The helper keeps no status the host may ask for: not implemented.
    Handoff status(RequestPtr request) override;
    Handoff on(const tunnel::TunnelSettings& settings, RequestPtr request) override;
    Handoff off(RequestPtr request) override;
    Handoff setHive(const tunnel::TunnelSettings& settings, RequestPtr request) override;
    Handoff setToken(const tunnel::TunnelSettings& settings, RequestPtr request) override;
    Handoff setForce(const tunnel::TunnelSettings& settings, RequestPtr request) override;
    Handoff setRule(const tunnel::TunnelSettings& settings, RequestPtr request) override;
    void stopForTermination(std::shared_ptr<platform::dispatch::Semaphore> semaphore) override;

private:
    using Send = void (*)(helper_client::VDRHelperProtocol&, const std::string&, const tunnel::TunnelSettings&,
                          helper_client::VDRHelperProtocol::EmptyReply);
    // The session's proxy, or nothing after `request` was answered with the
    // connection error.
    HelperSession::Proxy sessionProxyOrAnswer(Request& request);
    // `proxy` for `request`: a message sent through it that cannot be sent at all
    // (too large for the transport) answers `request` at once with the connection
    // error; other failures leave the answer to the reply or the time-out.
    static HelperSession::Proxy answeringUnsent(const HelperSession::Proxy& proxy, const RequestPtr& request);
    // Both of the above.
    HelperSession::Proxy proxyOrAnswer(const RequestPtr& request);
    // Sends one settings message whose reply answers null.
    Handoff sendAnsweringNull(Send send, const tunnel::TunnelSettings& settings, const RequestPtr& request);

    const std::shared_ptr<HelperSession> session_;
};

}  // namespace vpn_channel
