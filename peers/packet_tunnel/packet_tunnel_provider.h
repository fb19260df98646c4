#pragma once
// The reference packet-tunnel provider: a stand-in for the product's provider that
// brings up no network. It keeps the host's side of the contract and records what
// it was asked (see ProviderJournal):
//
// - the start options, with or without "tlsMode": recorded under "start", then
//   the statuses connecting and connected are reported;
// - the messages "sethive", "settoken", "setforce" and "setrule" (one JSON object
//   each): recorded under the command with the message's other members, answered
//   {"ok": true}; any other message is answered {"ok": false, "error": ...} and not
//   recorded;
// - stop: recorded under "stop", then disconnecting and disconnected are reported
//   and the provider is finished.
// A link that ends, or a frame that breaks the protocol, finishes it too, recorded
// as "stop" with the reason.
//
// Frames in and out are those of provider_protocol.h; the caller moves them.
#include <vector>

#include <nlohmann/json.hpp>

#include "peers/packet_tunnel/provider_journal.h"

namespace peers::packet_tunnel {

class PacketTunnelProvider {
public:
    explicit PacketTunnelProvider(ProviderJournal journal);

    // The frames to send back for one frame received.
    std::vector<nlohmann::json> handle(const nlohmann::json& frame);
    // The link to the system ended without a stop.
    void linkClosed();
    bool finished() const { return finished_; }

private:
    std::vector<nlohmann::json> start(const nlohmann::json& frame);
    std::vector<nlohmann::json> message(const nlohmann::json& frame);
    std::vector<nlohmann::json> stop();
    // Ends the tunnel for `reason`, with nothing to send.
    std::vector<nlohmann::json> abandon(const char* reason);

    ProviderJournal journal_;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace peers::packet_tunnel
