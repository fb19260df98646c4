// com.olvenna.app.helper: the reference privileged helper daemon.
//
// A stand-in for the product's helper that brings up no network. It serves
// VDRHelperProtocol on the service "com.olvenna.app.helper" (in the listening
// socket systemd or the launcher hands it, or one it binds itself), to root, the user who
// installed it and its own user only; it loads the tunnel core library, keeps the
// tunnel's state in memory, installs signed updates and keeps a journal of the
// calls it received. See ReferenceHelper and HelperSettings. What a client can make
// it hold is bounded by the transport (ServiceLimits: unread replies, unfinished
// frames, sessions) and by the journal's own limits (CallJournal).
//
// Environment: VANDREL_SYSTEM_ROOT (default "/") roots every file it uses;
// VANDREL_LISTEN_FD names the launcher's socket; systemd's socket activation
// (LISTEN_FDS) is taken as well. Diagnostics go to standard error.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "helper_client/helper_export.h"
#include "helper_client/vdrxpc.h"
#include "peers/helper/call_journal.h"
#include "peers/helper/helper_paths.h"
#include "peers/helper/helper_settings.h"
#include "peers/helper/peer_policy.h"
#include "peers/helper/reference_helper.h"
#include "peers/helper/systemd_socket.h"
#include "peers/helper/update_installer.h"
#include "platform/dispatch/live/live_dispatch.h"
#include "platform/platform.h"
#include "platform/xpc/live/live_xpc.h"
#include "platform/xpc/live/service_socket.h"

namespace {

using namespace peers::helper;

// One worker for updates besides the connections' queues.
constexpr std::size_t kBackgroundThreads = 3;

}  // namespace

int main() {
    // The installers it runs are waited for; an ignored SIGCHLD would lose their status.
    ::signal(SIGCHLD, SIG_DFL);

    std::vector<std::string> problems;
    const auto settings = HelperSettings::load(settingsFilePath(), &problems);
    for (const auto& problem : problems) std::fprintf(stderr, "helper: settings: %s (ignored)\n", problem.c_str());

    auto dispatch = std::make_shared<platform::dispatch::LiveDispatch>(kBackgroundThreads);
    auto xpc = std::make_shared<platform::xpc::LiveXpc>();
    platform::Platform live;
    live.dispatch = dispatch;
    live.xpc = xpc;
    platform::ScopedPlatform installed(std::move(live));

    auto helper = std::make_shared<ReferenceHelper>(
        settings, CallJournal(journalFilePath()),
        UpdateInstaller(updatesFolderPath(), settings.updatePublicKey, settings.installerSizeLimit),
        dispatch->makeSerialQueue("helper.updates"), [dispatch] { dispatch->stopMainLoop(); });

    if (const auto socketPath = platform::xpc::ServiceSocket::pathFor(helper_client::kHelperMachServiceName);
        socketPath && takeSystemdSocket(*socketPath))
        std::fprintf(stderr, "helper: serving the socket systemd passed (%s)\n", socketPath->c_str());

    const PeerPolicy policy(settings.installerUid, ::geteuid());
    auto listener = xpc->makeListener(helper_client::kHelperMachServiceName);
    listener->setAcceptor([policy](const platform::xpc::PeerInfo& peer) {
        const bool accepted = policy.accepts(peer);
        if (!accepted)
            std::fprintf(stderr, "helper: refused a peer of uid %u (pid %d)\n", peer.userIdentifier,
                         peer.processIdentifier);
        return accepted;
    });
    listener->setExportedHandler(helper_client::HelperExport(helper).exportedHandler(
        [] { std::fprintf(stderr, "helper: refused a malformed message\n"); }));
    try {
        listener->resume();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "helper: cannot serve %s: %s\n", helper_client::kHelperMachServiceName, error.what());
        return 1;
    }
    dispatch->runMainLoop();
    listener->invalidate();
    return 0;
}
