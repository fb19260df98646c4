/*
 * Turns the stored settings into helper messages: each function picks the fields of one command,
 * converts them to text and passes them between the library path and the reply. The functions keep
 * no state and share one signature, which lets a caller choose among them by pointer. Nearly every
 * argument is a string, so two swapped fields would still compile; the order must be checked
 * against the helper's method.
 */
#include "vpn_channel/helper_messages.h"

namespace vpn_channel::helper_messages {
namespace {
using S = TunnelSettings;
// Fields are named by pointer to member, so unset values are treated the same way in every
// message, by textOf.
std::string text(const TunnelSettings& s, tunnel::SettingField field) { return tunnel::textOf(s, field); }
}  // namespace

void sendInit(VDRHelperProtocol& helper, const std::string& dylib, const TunnelSettings& s, EmptyReply reply) {
    helper.tunnelInit(dylib, text(s, &S::deviceApp), text(s, &S::deviceName), text(s, &S::deviceBrand),
                      text(s, &S::deviceModel), text(s, &S::deviceOsVersion), std::move(reply));
}

void sendToken(VDRHelperProtocol& helper, const std::string& dylib, const TunnelSettings& s, EmptyReply reply) {
    helper.setToken(dylib, text(s, &S::app), text(s, &S::uid), text(s, &S::token), text(s, &S::device),
                    text(s, &S::version), std::move(reply));
}

void sendHive(VDRHelperProtocol& helper, const std::string& dylib, const TunnelSettings& s, EmptyReply reply) {
    helper.setHive(dylib, text(s, &S::ip), text(s, &S::port), text(s, &S::hive), text(s, &S::dnsProtocol),
                   text(s, &S::uploadSpeedLimit), text(s, &S::downloadSpeedLimit), text(s, &S::ipv6Enable),
                   std::move(reply));
}

void sendForce(VDRHelperProtocol& helper, const std::string& dylib, const TunnelSettings& s, EmptyReply reply) {
    helper.setForce(dylib, text(s, &S::state), std::move(reply));
}

void sendRule(VDRHelperProtocol& helper, const std::string& dylib, const TunnelSettings& s, EmptyReply reply) {
    helper.setRule(dylib, text(s, &S::rules), std::move(reply));
}

// The proxy choice travels as a flag worked out by usesProxy, not as the setting's text.
void sendOn(VDRHelperProtocol& helper, const std::string& dylib, const TunnelSettings& s, EmptyReply reply) {
    helper.iosOn(dylib, text(s, &S::tlsMode), text(s, &S::dnsMode), tunnel::usesProxy(s), std::move(reply));
}

}  // namespace vpn_channel::helper_messages
