// A helper for the live tests: serves the service named after its own file on the
// live transport, in the socket a launcher hands it (or one it binds).
//   {"op": "pid"}   replies with its process id
//   {"op": "exit"}  ends the process
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <utility>

#include "platform/dispatch/live/live_dispatch.h"
#include "platform/platform.h"
#include "platform/xpc/live/live_xpc.h"

int main(int, char** argv) {
    auto dispatch = std::make_shared<platform::dispatch::LiveDispatch>();
    auto xpc = std::make_shared<platform::xpc::LiveXpc>();
    platform::Platform live;
    live.dispatch = dispatch;
    live.xpc = xpc;
    platform::ScopedPlatform installed(std::move(live));

    auto listener = xpc->makeListener(std::filesystem::path(argv[0]).filename().string());
    listener->setExportedHandler([&dispatch](const platform::xpc::Message& message, platform::xpc::ReplyHandler reply) {
        const auto op = message.value("op", "");
        if (op == "pid" && reply) std::move(reply)(static_cast<int>(::getpid()));
        if (op == "exit") dispatch->stopMainLoop();
    });
    try {
        listener->resume();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "live_test_service: %s\n", error.what());
        return 1;
    }
    dispatch->runMainLoop();
    listener->invalidate();
    return 0;
}
