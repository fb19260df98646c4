// The process entry of the host: the live platform, then AppKit, which loads the
// main interface and runs until termination.
//
//   vandrel-host             headless
//   vandrel-host --console   the JSON-lines console on standard input and output
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/host_application.h"
#include "platform/appkit/appkit.h"
#include "platform/live/live_platform.h"

int main(int argc, char** argv) {
    platform::live::LiveOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--console") == 0) options.console = true;
    }
    platform::live::LivePlatform live(options);
    // The application and its plug-ins last as long as the process.
    app::HostApplication application;
    live.startFrontEnd();
    const int status = platform::appkit::NSApplicationMain(argc, argv);
    // Termination is complete (or the application could not start, and standard
    // error says why). Threads that wait on the terminal or on sockets for the life
    // of the process are not unwound: the process ends here.
    std::fflush(nullptr);
    std::_Exit(status);
}
