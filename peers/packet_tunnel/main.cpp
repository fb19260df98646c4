// vandrel-packet-tunnel: the reference packet-tunnel provider, PacketTunnel.appex.
//
// A stand-in for the product's provider that brings up no network (see
// PacketTunnelProvider). The system side of the tunnel starts it from the main
// bundle's PlugIns/PacketTunnel.appex with its link at the descriptor named by
// VANDREL_PROVIDER_FD, and it serves that link until it is told to stop or the link
// ends. It is not meant to be run by hand.
//
// Environment: VANDREL_SYSTEM_ROOT (default "/") roots its journal,
// var/log/vandrel/provider-journal.jsonl. Diagnostics go to standard error.
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "peers/packet_tunnel/frame_socket.h"
#include "peers/packet_tunnel/packet_tunnel_provider.h"
#include "platform/network_extension/live/provider_protocol.h"

namespace {

// The descriptor of the link, when the variable names an open socket.
int linkDescriptor() {
    const char* value = std::getenv(platform::network_extension::provider_protocol::kProviderFdVariable);
    if (!value) return -1;
    const std::string_view text(value);
    int fd = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (error != std::errc() || end != text.data() + text.size() || fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return -1;
    return fd;
}

}  // namespace

int main() {
    using namespace peers::packet_tunnel;
    const int fd = linkDescriptor();
    if (fd < 0) {
        std::fprintf(stderr, "vandrel-packet-tunnel: no link to the system (%s); it is started by the host\n",
                     platform::network_extension::provider_protocol::kProviderFdVariable);
        return 2;
    }
    const ProviderJournal journal(ProviderJournal::defaultPath());
    PacketTunnelProvider provider(journal);
    FrameSocket link(fd);
    while (!provider.finished()) {
        auto frame = link.read();
        if (!frame) {
            provider.linkClosed();
            break;
        }
        for (const auto& reply : provider.handle(*frame)) {
            if (!link.write(reply)) {
                provider.linkClosed();
                break;
            }
        }
    }
    return 0;
}
