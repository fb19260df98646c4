// The process entry of the host: the live platform, then AppKit, which loads the
// main interface and runs until termination.
//
//   vandrel-host [link...]     the window when a display is there (DISPLAY or
//                              WAYLAND_DISPLAY), else headless; links are opened
//                              as universal links (by the running instance, if any)
//   vandrel-host --headless    no front end
//   vandrel-host --console     the JSON-lines console on standard input and output
//   vandrel-host --automation  the window, drivable by WebKitWebDriver (tests)
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/host_application.h"
#include "platform/appkit/appkit.h"
#include "platform/live/gtk/live_platform.h"

namespace {
namespace live = platform::live;

bool hasDisplay() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

live::LiveOptions optionsFrom(int argc, char** argv) {
    live::LiveOptions options;
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--console") options.frontEnd = live::FrontEnd::Console;
        else if (argument == "--headless") headless = true;
        else if (argument == "--automation") options.automation = true;
        else if (!argument.starts_with("-")) options.links.emplace_back(argument);
    }
    if (options.frontEnd != live::FrontEnd::Console && !headless && hasDisplay())
        options.frontEnd = live::FrontEnd::Window;
    return options;
}
}  // namespace

int main(int argc, char** argv) {
    live::LivePlatform live(optionsFrom(argc, argv));
    if (live.handedToFirstInstance()) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    // The application and its plug-ins last as long as the process.
    app::HostApplication application;
    live.startFrontEnd();
    const int status = platform::appkit::NSApplicationMain(argc, argv);
    live.endFrontEnd();
    // Termination is complete (or the application could not start, and standard
    // error says why). Threads that wait on the terminal or on sockets for the life
    // of the process are not unwound: the process ends here.
    std::fflush(nullptr);
    std::_Exit(status);
}
