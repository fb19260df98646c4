/*
 * Adapts each backend call to one on the VPN manager, passing along the fields it needs from the
 * settings snapshot. Methods whose completion will answer later return `sent`, so the caller arms
 * a time-out. `init` answers on the spot, and termination makes no call to the manager.
 */
#include "vpn_channel/packet_tunnel_backend.h"

namespace vpn_channel {
namespace {
// A completion of the controller that answers null, whatever it carries.
auto answerNull(const RequestPtr& request) {
    // The captured pointer keeps the request alive until the completion runs; the parameter pack
    // lets this one lambda fit completions with different argument lists.
    return [request](auto&&...) { request->answer(); };
}
}  // namespace

Handoff PacketTunnelBackend::access(RequestPtr request) {
    vpn_->access(answerNull(request));
    return Handoff::sent;
}

Handoff PacketTunnelBackend::init(const tunnel::TunnelSettings&, RequestPtr request) {
    // The provider reads the device report from the start options.
    request->answer();
    // `answered` keeps the caller from arming a time-out on a finished request.
    return Handoff::answered;
}

Handoff PacketTunnelBackend::status(RequestPtr request) {
    vpn_->status([request](bool connected) { request->answer(connected); });
    return Handoff::sent;
}

Handoff PacketTunnelBackend::on(const tunnel::TunnelSettings& s, RequestPtr request) {
    // The TLS mode can be unset here: unlike the settings commands, `on` has no check for required
    // values before it.
    vpn_->start(s.tlsMode, answerNull(request));
    return Handoff::sent;
}

Handoff PacketTunnelBackend::off(RequestPtr request) {
    vpn_->stop(answerNull(request));
    return Handoff::sent;
}

Handoff PacketTunnelBackend::setHive(const tunnel::TunnelSettings& s, RequestPtr request) {
    vpn_->setHive(s.ip, s.port, s.hive, s.dnsProtocol, s.uploadSpeedLimit, s.downloadSpeedLimit, s.ipv6Enable,
                  answerNull(request));
    return Handoff::sent;
}

Handoff PacketTunnelBackend::setToken(const tunnel::TunnelSettings& s, RequestPtr request) {
    vpn_->setToken(s.app, s.uid, s.token, s.device, s.version, answerNull(request));
    return Handoff::sent;
}

Handoff PacketTunnelBackend::setForce(const tunnel::TunnelSettings& s, RequestPtr request) {
    vpn_->setForce(s.state, answerNull(request));
    return Handoff::sent;
}

Handoff PacketTunnelBackend::setRule(const tunnel::TunnelSettings& s, RequestPtr request) {
    vpn_->setRule(s.rules, answerNull(request));
    return Handoff::sent;
}

void PacketTunnelBackend::stopForTermination(std::shared_ptr<platform::dispatch::Semaphore> semaphore) {
    // Signalled before returning, so a later wait on it passes at once.
    semaphore->signal();
}

}  // namespace vpn_channel
