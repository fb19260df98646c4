#pragma once
// AppKit for real, headless: windows are logical, the main loop is the live
// dispatch's, and SIGINT, SIGTERM and SIGHUP end the application through its
// delegate, like a quit from the front end.
#include <atomic>
#include <memory>
#include <thread>

#include "platform/appkit/appkit.h"
#include "platform/dispatch/live/live_dispatch.h"

namespace platform::appkit {

class LiveAppKit : public Runtime {
public:
    explicit LiveAppKit(std::shared_ptr<dispatch::LiveDispatch> dispatch);
    ~LiveAppKit() override;

    // Blocks the terminating signals in the calling thread, so that every thread
    // started afterwards inherits the mask and only the watcher receives them.
    // Call first thing in main, before any thread exists.
    static void blockTerminationSignals();

    Application& application() override { return application_; }
    // The main interface file from the bundle's Resources folder.
    std::optional<std::string> mainInterfaceData() override;
    void runMainLoop() override;
    void stopMainLoop() override;

private:
    void watchSignals();

    std::shared_ptr<dispatch::LiveDispatch> dispatch_;
    Application application_;
    std::thread signalWatcher_;
};

}  // namespace platform::appkit
