// A packet-tunnel provider that breaks its side of the link, for the tests of the
// live network extension. It reports connected after the start, then behaves as
// its start option "rogue" says:
//   "oversize"  answers the first message with a frame announced as 4 MiB long
//   "garbage"   answers the first message with a frame that is no CBOR
//   "deaf"      ignores the stop, and every other frame; it ends on SIGTERM
//   "stubborn"  the same, and it ignores SIGTERM too
// Once its link has ended it exits, except "deaf" and "stubborn", which wait to be
// ended by a signal.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "peers/packet_tunnel/frame_socket.h"
#include "platform/network_extension/live/provider_protocol.h"

namespace {
namespace pp = platform::network_extension::provider_protocol;
using nlohmann::json;

void sendRaw(int fd, const std::vector<std::uint8_t>& bytes) {
    [[maybe_unused]] auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

}  // namespace

int main() {
    const char* value = std::getenv(pp::kProviderFdVariable);
    if (!value) return 2;
    const int fd = std::atoi(value);
    peers::packet_tunnel::FrameSocket link(fd);

    auto start = link.read();
    if (!start || !start->contains(pp::kOptions)) return 1;
    const std::string rogue = (*start)[pp::kOptions].value("rogue", "");
    if (rogue == "stubborn") ::signal(SIGTERM, SIG_IGN);
    link.write({{pp::kKind, pp::kStatus}, {pp::kStatus, "connected"}});

    while (auto frame = link.read()) {
        if ((*frame)[pp::kKind] != pp::kMessage) continue;
        if (rogue == "oversize") sendRaw(fd, {0x00, 0x40, 0x00, 0x00, 0x01});
        if (rogue == "garbage") sendRaw(fd, {0x00, 0x00, 0x00, 0x02, 0xff, 0xff});
    }
    if (rogue == "deaf" || rogue == "stubborn") {
        for (;;) ::pause();
    }
    return 0;
}
