#pragma once
// The live platform of the host process, installed for the lifetime of the object.
// With the console, the interface's stand-in reads requests from standard input;
// without it the host runs headless and what it sends to the interface is dropped.
#include <memory>

#include "platform/platform.h"

namespace platform::dispatch { class LiveDispatch; }

namespace platform::live {

class ConsoleFrontEnd;

struct LiveOptions {
    bool console = false;
};

class LivePlatform {
public:
    explicit LivePlatform(LiveOptions options);
    ~LivePlatform();
    LivePlatform(const LivePlatform&) = delete;
    LivePlatform& operator=(const LivePlatform&) = delete;

    // Starts reading the console, when there is one.
    void startFrontEnd();

private:
    std::shared_ptr<dispatch::LiveDispatch> dispatch_;
    std::shared_ptr<ConsoleFrontEnd> console_;
    Platform previous_;
};

}  // namespace platform::live
