// A helper for the live tests: serves the service named after its own file (argv[0])
// on the live transport, in the socket a launcher hands it (or one it binds).
//   {"op": "pid"}                 replies with its process id
//   {"op": "echo", "value": v}    replies with v
//   {"op": "hold"}                keeps the reply and never sends it
//   {"op": "exit"}                ends the process
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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

    // Each client's requests run on a queue of their own.
    std::mutex heldMutex;
    std::vector<platform::xpc::ReplyHandler> held;
    auto listener = xpc->makeListener(std::filesystem::path(argv[0]).filename().string());
    listener->setExportedHandler(
        [&dispatch, &heldMutex, &held](const platform::xpc::Message& message, platform::xpc::ReplyHandler reply) {
            const auto* opField = message.find("op");
            const std::string op = opField && opField->asString() ? *opField->asString() : "";
            const auto* value = message.find("value");
            if (op == "pid" && reply) std::move(reply)(static_cast<int>(::getpid()));
            if (op == "echo" && reply) std::move(reply)(value ? *value : platform::xpc::Message());
            if (op == "hold") {
                std::lock_guard lock(heldMutex);
                held.push_back(std::move(reply));
            }
            if (op == "exit") dispatch->stopMainLoop();
        });
    try {
        listener->resume();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "live_test_service: %s\n", error.what());
        return 1;
    }
    dispatch->runMainLoop();
    // The process ends here, as a killed one would: replies it still holds are not
    // unwound (each would fail its message), the clients see the connection end.
    std::fflush(nullptr);
    std::_Exit(0);
}
