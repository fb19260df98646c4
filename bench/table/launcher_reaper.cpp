/*
 * Keeps the path of the launcher's pid file and, on destruction, sends SIGTERM to the process it
 * names, if it names one.
 */
#include "bench/table/launcher_reaper.h"

#include <signal.h>

#include "bench/table/child_process.h"
#include "tests/e2e_tunnel/temporary_root.h"

namespace bench {

LauncherReaper::LauncherReaper(const e2e_tunnel::TemporaryRoot& root)
    : pidFile_(root.path("/var/run/vandrel-launcher.pid")) {}

LauncherReaper::~LauncherReaper() {
    if (const auto launcher = e2e_tunnel::TemporaryRoot::pidIn(pidFile_)) ChildProcess::end(*launcher, SIGTERM);
}

}  // namespace bench
