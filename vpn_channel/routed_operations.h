#pragma once
// The nine methods of the VPN channel that act on the tunnel. Each takes the plug-in
// (whose stored values the dispatcher has just written) and the call's result, and
// answers exactly once: at once, by its completion, or by its time-out.
#include <memory>

#include "platform/ui_engine/method_result.h"

namespace vpn_channel {

class VPNPlugin;
using Result = std::unique_ptr<platform::ui_engine::MethodResult>;

void handleAccess(VPNPlugin& plugin, Result result);
void handleInit(VPNPlugin& plugin, Result result);
void handleGetStatus(VPNPlugin& plugin, Result result);
void handleOn(VPNPlugin& plugin, Result result);
void handleOff(VPNPlugin& plugin, Result result);
void handleSetHive(VPNPlugin& plugin, Result result);
void handleSetToken(VPNPlugin& plugin, Result result);
void handleSetForceRouting(VPNPlugin& plugin, Result result);
void handleSetRule(VPNPlugin& plugin, Result result);

}  // namespace vpn_channel
