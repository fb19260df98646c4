/*
 * Carries out the tunnel calls by sending helper messages over the session's proxy and tells the
 * caller, through Handoff, whether the request is already answered or waits for a reply. The
 * settings calls differ only in the message function they pass to one shared sender. Access, on
 * and off have their own paths because they also touch the session: a version check, a
 * confirmation, or a mark that the tunnel is off. The request is held by the reply closures, so it
 * outlives the call that sent it.
 */
#include "vpn_channel/helper_backend.h"

#include "platform/foundation/foundation.h"
#include "platform/ui_engine/json_method_codec.h"
#include "platform/xpc/xpc.h"
#include "vpn_channel/helper_messages.h"

namespace vpn_channel {
namespace {
// A helper message carries values of one call, whatever their encoding adds.
static_assert(2 * platform::ui_engine::JsonMethodCodec::kMaxMethodCallBytes <= platform::xpc::kMaxMessageBytes);

constexpr const char* kConnectionErrorCode = "xpc_connection_error";

// Without a pending loader error the name is put into the fallback: a name of "start" gives
// "Failed to lookup 'start'".
std::string accessErrorMessage(const std::string& name) {
    // The host's own loader may hold a more precise reason on this thread.
    if (auto loaderError = platform::foundation::pendingDynamicLoaderError()) return *loaderError;
    return "Failed to lookup '" + name + "'";
}
}  // namespace

// A null return means the request has been answered, so the caller must stop and return
// Handoff::answered.
HelperSession::Proxy HelperBackend::sessionProxyOrAnswer(Request& request) {
    try {
        return session_->proxy();
    } catch (const helper_client::XPCError& error) {
        request.answerError(kConnectionErrorCode, error.localizedDescription());
        return nullptr;
    }
}

HelperSession::Proxy HelperBackend::answeringUnsent(const HelperSession::Proxy& proxy, const RequestPtr& request) {
    return proxy->withErrorHandler([request](const platform::foundation::Error& error) {
        if (error.code() == platform::xpc::MessageTooLarge)
            request->answerError(kConnectionErrorCode, error.localizedDescription());
    });
}

HelperSession::Proxy HelperBackend::proxyOrAnswer(const RequestPtr& request) {
    auto proxy = sessionProxyOrAnswer(*request);
    return proxy ? answeringUnsent(proxy, request) : nullptr;
}

Handoff HelperBackend::sendAnsweringNull(Send send, const tunnel::TunnelSettings& settings,
                                         const RequestPtr& request) {
    auto proxy = proxyOrAnswer(request);
    if (!proxy) return Handoff::answered;
    // `send` is a plain function pointer, so each message function passed in must keep the exact
    // signature of Send.
    send(*proxy, session_->dylib(), settings, [request] { request->answer(); });
    return Handoff::sent;
}

Handoff HelperBackend::access(RequestPtr request) {
    auto proxy = sessionProxyOrAnswer(*request);
    if (!proxy) return Handoff::answered;
    // The version check goes through the plain proxy. Its own send failure therefore cannot answer
    // this request, which is why proxyOrAnswer is not used here.
    session_->checkVersionOnce(proxy);
    answeringUnsent(proxy, request)->access(session_->dylib(), [request](bool ok, std::string code, std::string name) {
        if (ok) request->answer();
        else request->answerError(std::move(code), accessErrorMessage(name));
    });
    return Handoff::sent;
}

Handoff HelperBackend::init(const tunnel::TunnelSettings& settings, RequestPtr request) {
    return sendAnsweringNull(helper_messages::sendInit, settings, request);
}

Handoff HelperBackend::status(RequestPtr request) {
    // Answered without asking for a proxy, so a status query never connects to the helper or
    // installs it.
    request->answerNotImplemented();
    return Handoff::answered;
}

Handoff HelperBackend::on(const tunnel::TunnelSettings& settings, RequestPtr request) {
    auto proxy = proxyOrAnswer(request);
    if (!proxy) return Handoff::answered;
    std::weak_ptr<HelperSession> weak = session_;
    // The value of commandOn() is taken before the message goes out and handed back on the reply,
    // so confirmOn gets the value belonging to this command even if another was issued meanwhile.
    // The session is held weakly, so a waiting reply does not keep it alive.
    helper_messages::sendOn(*proxy, session_->dylib(), settings, [request, weak, command = session_->commandOn()] {
        // Only the answer that wins marks the tunnel as meant to be on.
        if (!request->claim()) return;
        // claim() has already taken the right to answer, so the success goes straight to the
        // result.
        if (auto session = weak.lock()) session->confirmOn(command);
        request->result().success();
    });
    return Handoff::sent;
}

Handoff HelperBackend::off(RequestPtr request) {
    // Marked before the proxy is asked for, so the session counts as off even when the connection
    // fails and the call ends in an error.
    session_->markOff();
    auto proxy = proxyOrAnswer(request);
    if (!proxy) return Handoff::answered;
    proxy->iosOff(session_->dylib(), [request] { request->answer(); });
    return Handoff::sent;
}

Handoff HelperBackend::setHive(const tunnel::TunnelSettings& settings, RequestPtr request) {
    return sendAnsweringNull(helper_messages::sendHive, settings, request);
}

Handoff HelperBackend::setToken(const tunnel::TunnelSettings& settings, RequestPtr request) {
    return sendAnsweringNull(helper_messages::sendToken, settings, request);
}

Handoff HelperBackend::setForce(const tunnel::TunnelSettings& settings, RequestPtr request) {
    return sendAnsweringNull(helper_messages::sendForce, settings, request);
}

Handoff HelperBackend::setRule(const tunnel::TunnelSettings& settings, RequestPtr request) {
    return sendAnsweringNull(helper_messages::sendRule, settings, request);
}

void HelperBackend::stopForTermination(std::shared_ptr<platform::dispatch::Semaphore> semaphore) {
    session_->stopForTermination(std::move(semaphore));
}

}  // namespace vpn_channel
