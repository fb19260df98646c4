#pragma once
// The helper's tunnel messages, made from the settings. The channel's operations and
// the replay to a restarted helper send each setting through the same function, so
// both send the same arguments and the same defaults for unset values.
#include <string>

#include "helper_client/vdr_helper_protocol.h"
#include "tunnel/tunnel_settings.h"

namespace vpn_channel::helper_messages {

using helper_client::VDRHelperProtocol;
using tunnel::TunnelSettings;
using EmptyReply = VDRHelperProtocol::EmptyReply;

void sendInit(VDRHelperProtocol& helper, const std::string& dylib, const TunnelSettings& s, EmptyReply reply);
void sendToken(VDRHelperProtocol& helper, const std::string& dylib, const TunnelSettings& s, EmptyReply reply);
void sendHive(VDRHelperProtocol& helper, const std::string& dylib, const TunnelSettings& s, EmptyReply reply);
void sendForce(VDRHelperProtocol& helper, const std::string& dylib, const TunnelSettings& s, EmptyReply reply);
void sendRule(VDRHelperProtocol& helper, const std::string& dylib, const TunnelSettings& s, EmptyReply reply);
void sendOn(VDRHelperProtocol& helper, const std::string& dylib, const TunnelSettings& s, EmptyReply reply);

}  // namespace vpn_channel::helper_messages
