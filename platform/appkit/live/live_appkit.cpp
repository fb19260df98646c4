/*
 * Connects the application to the live dispatch's main loop and reads its interface file from the
 * bundle. The terminating signals must be blocked before other threads start; running the loop
 * then starts one watcher thread that turns each signal into a main-queue task.
 */
#include "platform/appkit/live/live_appkit.h"

#include <pthread.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "platform/foundation/foundation.h"

namespace platform::appkit {
namespace {
sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}
}  // namespace

LiveAppKit::LiveAppKit(std::shared_ptr<dispatch::LiveDispatch> dispatch) : dispatch_(std::move(dispatch)) {}

LiveAppKit::~LiveAppKit() {
    // The watcher waits in sigwait for the life of the process.
    if (signalWatcher_.joinable()) signalWatcher_.detach();
}

void LiveAppKit::blockTerminationSignals() {
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::optional<std::string> LiveAppKit::mainInterfaceData() {
    auto bundle = foundation::Bundle::mainBundle();
    // Without the Info.plist key the file read is MainInterface.json.
    const std::string name = bundle->infoString(kMainInterfaceInfoKey).value_or("MainInterface");
    std::ifstream file(bundle->bundlePath() + "/Contents/Resources/" + name + ".json", std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void LiveAppKit::runMainLoop() {
    // The thread stays joinable once started, so running the loop again adds no second watcher.
    if (!signalWatcher_.joinable()) signalWatcher_ = std::thread([this] { watchSignals(); });
    dispatch_->runMainLoop();
}

void LiveAppKit::stopMainLoop() { dispatch_->stopMainLoop(); }

void LiveAppKit::watchSignals() {
    // sigwait takes only signals that are blocked; an unblocked one would get its default action
    // and end the process without the delegate.
    const sigset_t set = terminationSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        // Posted, because terminate belongs to the main thread and this is the watcher's.
        dispatch_->mainQueue()->async([] { NSApp().terminate(nullptr); });
    }
}

}  // namespace platform::appkit
