#pragma once
// How this process drives the tunnel, chosen once when the VPN handler is made: the
// packet-tunnel provider through the system's VPN configuration, or the privileged
// helper. The routed operations call it with the stored settings and the call's
// request record; it hands the request on and its completion answers through the
// record, or it answers at once (an error, or a mode where the call needs nothing).
// The time-outs are the routed operations' own.
#include <memory>

#include "platform/dispatch/dispatch.h"
#include "tunnel/tunnel_settings.h"
#include "channel/request.h"

namespace vpn_channel {

using channel::Request;
using RequestPtr = std::shared_ptr<Request>;

// What a backend did with a request: `sent` means a completion will answer it (the
// caller arms its time-out); `answered` means it was answered already.
enum class [[nodiscard]] Handoff { sent, answered };

class TunnelBackend {
public:
    virtual ~TunnelBackend() = default;

    virtual Handoff access(RequestPtr request) = 0;
    virtual Handoff init(const tunnel::TunnelSettings& settings, RequestPtr request) = 0;
    // The connected flag (false on its time-out), where the mode has one.
    virtual Handoff status(RequestPtr request) = 0;
    virtual Handoff on(const tunnel::TunnelSettings& settings, RequestPtr request) = 0;
    virtual Handoff off(RequestPtr request) = 0;
    // The settings commands, called only when their required values are set.
    virtual Handoff setHive(const tunnel::TunnelSettings& settings, RequestPtr request) = 0;
    virtual Handoff setToken(const tunnel::TunnelSettings& settings, RequestPtr request) = 0;
    virtual Handoff setForce(const tunnel::TunnelSettings& settings, RequestPtr request) = 0;
    virtual Handoff setRule(const tunnel::TunnelSettings& settings, RequestPtr request) = 0;

    // At termination: leaves the tunnel as the mode wants it and signals `semaphore`
    // once, within the mode's bound.
    virtual void stopForTermination(std::shared_ptr<platform::dispatch::Semaphore> semaphore) = 0;
};

}  // namespace vpn_channel
