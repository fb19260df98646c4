#pragma once
// The listening socket systemd hands a socket-activated helper (its socket unit),
// taken as the launcher's: named in VANDREL_LISTEN_FD for the live transport, which
// adopts it instead of binding its own.
#include <string>

namespace peers::helper {

// When systemd passed this process a listening stream socket bound to `path`,
// names it in VANDREL_LISTEN_FD and returns true. systemd's own variables are
// cleared either way, so that programs the helper starts never see them; a socket
// not bound to `path` is left alone (and closed when a program is started).
bool takeSystemdSocket(const std::string& path);

}  // namespace peers::helper
