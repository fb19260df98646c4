/*
 * Answers the host's frames as a small state machine held in two flags, started_ and finished_.
 * The first frame must be a valid start; after it messages and a stop are accepted, and a frame of
 * another kind finishes the provider. Each handler writes to the journal before it returns its
 * reply frames, which the caller sends in order. Once finished_ is set, later frames yield
 * nothing.
 */
#include "peers/packet_tunnel/packet_tunnel_provider.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_extension/live/provider_protocol.h"

namespace peers::packet_tunnel {
namespace pp = platform::network_extension::provider_protocol;
using nlohmann::json;
using platform::network_extension::VPNStatus;

namespace {

constexpr std::array<std::string_view, 4> kCommands = {"sethive", "settoken", "setforce", "setrule"};

// The result is dereferenced unchecked, so pass only a status that has a frame; the callers here
// use the two connecting and two disconnecting ones.
json status(VPNStatus status) { return *pp::statusFrame(status); }

json answer(std::uint64_t id, const json& body) {
    const std::string text = body.dump();
    return pp::answerFrame(id, platform::network_extension::Bytes(text.begin(), text.end()));
}

json refusal(const char* why) { return {{"ok", false}, {"error", why}}; }

// An empty kind stands for a malformed frame; it then falls through to the protocol error in
// handle().
std::string kindOf(const json& frame) {
    if (!frame.is_object()) return {};
    const auto kind = frame.find(pp::kKind);
    return kind != frame.end() && kind->is_string() ? kind->get<std::string>() : std::string();
}

}  // namespace

PacketTunnelProvider::PacketTunnelProvider(ProviderJournal journal) : journal_(std::move(journal)) {}

std::vector<json> PacketTunnelProvider::handle(const json& frame) {
    if (finished_) return {};
    const std::string kind = kindOf(frame);
    if (!started_) return kind == pp::kStart ? start(frame) : abandon("protocol error");
    if (kind == pp::kMessage) return message(frame);
    if (kind == pp::kStop) return stop();
    return abandon("protocol error");
}

void PacketTunnelProvider::linkClosed() {
    // A link that ends after a stop is the normal close, so it adds no second "stop" entry.
    if (!finished_) abandon("link closed");
}

std::vector<json> PacketTunnelProvider::start(const json& frame) {
    const auto options = frame.find(pp::kOptions);
    if (options == frame.end() || !options->is_object()) return abandon("protocol error");
    // Set only after the options pass, so a start without them is abandoned with nothing in the
    // journal.
    started_ = true;
    // A stand-in: nothing is brought up, so the tunnel is connected at once.
    journal_.record("start", *options);
    return {status(VPNStatus::Connecting), status(VPNStatus::Connected)};
}

std::vector<json> PacketTunnelProvider::message(const json& frame) {
    const auto id = frame.find(pp::kId);
    const auto data = frame.find(pp::kData);
    // A bad envelope ends the tunnel, since without a usable id no answer can be addressed; a bad
    // body below only gets a refusal.
    if (id == frame.end() || !id->is_number_unsigned() || data == frame.end() || !data->is_binary())
        return abandon("protocol error");
    const auto& bytes = data->get_binary();
    json body = json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    const auto number = id->get<std::uint64_t>();
    if (body.is_discarded() || !body.is_object()) return {answer(number, refusal("not a JSON object"))};
    const auto cmd = body.find("cmd");
    if (cmd == body.end() || !cmd->is_string() ||
        std::find(kCommands.begin(), kCommands.end(), cmd->get<std::string>()) == kCommands.end())
        return {answer(number, refusal("unknown command"))};
    const std::string command = cmd->get<std::string>();
    // The name was copied out above because erasing invalidates cmd: {"cmd":"setrule","a":1} is
    // recorded as "setrule" with {"a":1}.
    body.erase("cmd");
    journal_.record(command, std::move(body));
    return {answer(number, {{"ok", true}})};
}

std::vector<json> PacketTunnelProvider::stop() {
    finished_ = true;
    journal_.record("stop", json::object());
    return {status(VPNStatus::Disconnecting), status(VPNStatus::Disconnected)};
}

std::vector<json> PacketTunnelProvider::abandon(const char* reason) {
    finished_ = true;
    // A "stop" is journalled only if a "start" was, which keeps the entries paired.
    if (started_) journal_.record("stop", {{"reason", reason}});
    return {};
}

}  // namespace peers::packet_tunnel
