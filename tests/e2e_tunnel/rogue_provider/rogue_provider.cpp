// A packet-tunnel provider that breaks its side of the link, for the tests of the
// live network extension and the fault figures. It behaves as its start option
// "rogue" says, or, started by a host (whose start options are its own), as the
// environment it inherits says (VANDREL_ROGUE_PROVIDER):
//   "oversize"    answers the first message with a frame announced as 4 MiB long
//   "garbage"     answers the first message with a frame that is no CBOR
//   "deaf"        ignores the stop, and every other frame; it ends on SIGTERM
//   "stubborn"    the same, and it ignores SIGTERM too
//   "slow-start"  never reports connected, and answers nothing
// The others report connected after the start. Once its link has ended it exits,
// except "deaf" and "stubborn", which wait to be ended by a signal. It journals
// what it was sent (start, message, stop) as the reference provider does, so a
// test can tell when a frame has reached it.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "peers/packet_tunnel/frame_socket.h"
#include "peers/packet_tunnel/provider_journal.h"
#include "platform/network_extension/live/provider_protocol.h"

namespace {
namespace pp = platform::network_extension::provider_protocol;
using nlohmann::json;
using peers::packet_tunnel::ProviderJournal;

void sendRaw(int fd, const std::vector<std::uint8_t>& bytes) {
    [[maybe_unused]] auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::string modeOf(const json& options) {
    if (options.contains("rogue")) return options.value("rogue", "");
    const char* inherited = std::getenv("VANDREL_ROGUE_PROVIDER");
    return inherited ? inherited : "";
}

}  // namespace

int main() {
    const char* value = std::getenv(pp::kProviderFdVariable);
    if (!value) return 2;
    const int fd = std::atoi(value);
    peers::packet_tunnel::FrameSocket link(fd);
    const ProviderJournal journal(ProviderJournal::defaultPath());

    auto start = link.read();
    if (!start || !start->contains(pp::kOptions)) return 1;
    const std::string rogue = modeOf((*start)[pp::kOptions]);
    journal.record("start", (*start)[pp::kOptions]);
    if (rogue == "stubborn") ::signal(SIGTERM, SIG_IGN);
    if (rogue != "slow-start") link.write({{pp::kKind, pp::kStatus}, {pp::kStatus, "connected"}});

    while (auto frame = link.read()) {
        const auto kind = frame->value(pp::kKind, "");
        journal.record(kind, json::object());
        if (kind != pp::kMessage) continue;
        if (rogue == "oversize") sendRaw(fd, {0x00, 0x40, 0x00, 0x00, 0x01});
        if (rogue == "garbage") sendRaw(fd, {0x00, 0x00, 0x00, 0x02, 0xff, 0xff});
    }
    if (rogue == "deaf" || rogue == "stubborn") {
        for (;;) ::pause();
    }
    return 0;
}
