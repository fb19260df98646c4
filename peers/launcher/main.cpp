// vandrel-launcher <label>
//
// Serves the helper blessed under <label>: binds its socket under the system root,
// becomes a daemon and starts the helper whenever a client connects while it is not
// running (see Launcher). Returns once the daemon serves (status 0), or says on
// standard error why it cannot (status 1). The daemon's pid is kept in
// <system root>/var/run/vandrel-launcher.pid, its output in
// <system root>/var/log/vandrel/launcher.log; SIGTERM ends it and its helper.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "peers/launcher/launcher.h"
#include "peers/launcher/pid_file.h"
#include "platform/live/system_root.h"
#include "platform/service_management/live/helper_installer.h"
#include "platform/service_management/live/launcher_control.h"
#include "platform/xpc/live/service_socket.h"

namespace {

using platform::service_management::HelperInstaller;
using platform::service_management::LauncherControl;
using platform::xpc::ServiceSocket;

int refuse(const std::string& why) {
    std::fprintf(stderr, "vandrel-launcher: %s\n", why.c_str());
    return 1;
}

// Detaches from the caller's session and output; `ready` is told once serving.
bool becomeDaemon(int ready) {
    if (::setsid() < 0) return false;
    const auto logPath = LauncherControl::logFilePath();
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(logPath).parent_path(), ignored);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log < 0 || null < 0) return false;
    ::dup2(null, STDIN_FILENO);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::close(null);
    ::close(log);
    if (::chdir("/") != 0) return false;
    ::umask(022);
    const char ok = 'R';
    const bool told = ::write(ready, &ok, 1) == 1;
    ::close(ready);
    return told;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return refuse("usage: vandrel-launcher <label>");
    const std::string label = argv[1];
    const auto socketPath = ServiceSocket::pathFor(label);
    if (!socketPath) return refuse("not a label: " + label);

    // The helper and everything after the move to "/" need the root as an absolute path.
    ::setenv(platform::live::kSystemRootVariable, platform::live::systemRoot().c_str(), 1);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(LauncherControl::pidFilePath()).parent_path(), ignored);

    // The daemon is the process that takes the pid file, so the pid in it is the
    // daemon's from the moment the file is locked.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return refuse("no pipe");
    const pid_t daemon = ::fork();
    if (daemon < 0) return refuse("cannot fork");
    if (daemon > 0) {
        // The caller learns here whether the daemon serves; until then the daemon
        // says on the shared standard error why it cannot.
        ::close(ready[1]);
        char told = 0;
        const bool serving = ::read(ready[0], &told, 1) == 1;
        return serving ? 0 : 1;
    }
    ::close(ready[0]);

    std::string failure;
    auto pidFile = launcher::PidFile::lock(LauncherControl::pidFilePath(), ::getpid(), failure);
    if (!pidFile) return refuse(failure);
    std::optional<ServiceSocket> socket;
    try {
        socket.emplace(ServiceSocket::bind(*socketPath));
    } catch (const std::system_error& error) {
        pidFile->remove();
        return refuse(error.what());
    }
    if (!becomeDaemon(ready[1])) {
        std::perror("vandrel-launcher: cannot become a daemon");
        socket->removeFile();
        pidFile->remove();
        return 1;
    }

    launcher::Launcher serving(
        {label, HelperInstaller::installedPath(label),
         LauncherControl::helperPidFilePath(label)},
        socket->descriptor());
    const int status = serving.run();
    socket->removeFile();
    pidFile->remove();
    return status;
}
