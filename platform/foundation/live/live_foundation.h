#pragma once
// Foundation for real: the bundle that holds the running executable (or one named
// explicitly), the file system through stat(2), the process id, the system log
// through syslog(3), and standard output written a whole line at a time.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/foundation.h"
#include "platform/foundation/live/live_bundle.h"

namespace platform::foundation {

class LiveFoundation : public Runtime {
public:
    // The main bundle is the one that holds this executable (found through
    // /proc/self/exe; throws std::runtime_error when that cannot be read).
    LiveFoundation();
    // The main bundle is `bundlePath`; lines are printed to `standardOutput`.
    explicit LiveFoundation(std::string bundlePath, std::FILE* standardOutput = stdout);

    // The path of the running executable, links resolved.
    static std::string executablePath();

    std::shared_ptr<Bundle> mainBundle() override { return bundle_; }
    bool fileExistsAtPath(const std::string& path) override;
    std::int32_t processIdentifier() override;
    void systemLog(const std::string& line) override;
    void printLine(const std::string& line) override;
    void printErrorLine(const std::string& line) override;
    NotificationCenter& notificationCenter() override { return center_; }
    std::optional<std::string> pendingDynamicLoaderError() override;

private:
    std::shared_ptr<LiveBundle> bundle_;
    std::FILE* standardOutput_;
    std::mutex outputMutex_;
    NotificationCenter center_;
};

}  // namespace platform::foundation
