#pragma once
// The link between the system side of a tunnel (the live network extension) and its
// packet-tunnel provider program, shared by both ends.
//
// The provider is the program at kProviderExecutable inside the main bundle's
// plug-ins folder. It is started with one end of a Unix stream socket pair at the
// descriptor named by VANDREL_PROVIDER_FD. Frames go both ways as FrameCodec writes
// them (a 4-byte big-endian length, one CBOR value, at most 2 MiB); each is an
// object with a "kind":
//
//   to the provider
//     {"kind": "start", "options": {<key>: <string>, ...}}    the first frame, once
//     {"kind": "message", "id": <uint>, "data": <bytes>}      a provider message
//     {"kind": "stop"}                                        stop the tunnel and exit
//   from the provider
//     {"kind": "status", "status": "connecting" | "connected" | "disconnecting" | "disconnected"}
//     {"kind": "answer", "id": <uint>, "data": <bytes> | null}   the answer to message <id>
//
// A frame that is none of these, too long or undecodable ends the link. A provider
// whose link ends stops its tunnel and exits.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/network_extension/network_extension.h"

namespace platform::network_extension::provider_protocol {

inline constexpr const char* kProviderExecutable = "PacketTunnel.appex/Contents/MacOS/vandrel-packet-tunnel";
inline constexpr const char* kProviderFdVariable = "VANDREL_PROVIDER_FD";
// The descriptor the provider finds its end of the link at.
inline constexpr int kProviderFd = 3;

inline constexpr const char* kKind = "kind";
inline constexpr const char* kStart = "start";
inline constexpr const char* kMessage = "message";
inline constexpr const char* kStop = "stop";
inline constexpr const char* kStatus = "status";
inline constexpr const char* kAnswer = "answer";
inline constexpr const char* kOptions = "options";
inline constexpr const char* kId = "id";
inline constexpr const char* kData = "data";

// The name of a status a provider may report; nothing for the others.
std::optional<std::string> statusName(VPNStatus status);
// The status a provider reported; nothing for a name that is not one of the four.
std::optional<VPNStatus> statusNamed(const std::string& name);

// The frames a provider sends, written and read. Reading is for bytes from the
// provider: nothing for a frame that is neither kind, or whose members are missing
// or of another type.
struct StatusFrame {
    VPNStatus status;
};
struct AnswerFrame {
    std::uint64_t id = 0;
    std::optional<Bytes> data;
};
using ProviderFrame = std::variant<StatusFrame, AnswerFrame>;
// Nothing for a status the provider may not report.
std::optional<nlohmann::json> statusFrame(VPNStatus status);
nlohmann::json answerFrame(std::uint64_t id, const std::optional<Bytes>& data);
std::optional<ProviderFrame> readProviderFrame(const nlohmann::json& frame);

}  // namespace platform::network_extension::provider_protocol
