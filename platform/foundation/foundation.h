#pragma once
// Foundation: the bundle, the file system as the host sees it, notifications, the
// process, the system log and standard output.
//
// Contract, held by every implementation:
// - Every call may come from any thread.
// - `printLine` writes one whole line; lines from several threads never interleave.
// - `systemLog` writes one line to the system log (never to standard output).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/bundle.h"
#include "platform/foundation/notification_center.h"

namespace platform::foundation {

class Runtime {
public:
    virtual ~Runtime() = default;
    virtual std::shared_ptr<Bundle> mainBundle() = 0;
    virtual bool fileExistsAtPath(const std::string& path) = 0;
    virtual std::int32_t processIdentifier() = 0;
    virtual void systemLog(const std::string& line) = 0;
    virtual void printLine(const std::string& line) = 0;
    virtual void printErrorLine(const std::string& line) = 0;
    virtual NotificationCenter& notificationCenter() = 0;
    // The dynamic loader's pending error message on the calling thread, consumed by
    // reading it (as dlerror does). Implementations without a loader have none.
    virtual std::optional<std::string> pendingDynamicLoaderError() { return std::nullopt; }
};

Runtime& runtime();

class FileManager {
public:
    static FileManager& defaultManager();
    bool fileExistsAtPath(const std::string& path) const;
};

class ProcessInfo {
public:
    static ProcessInfo& processInfo();
    std::int32_t processIdentifier() const;
};

// One line to the system log.
void systemLog(const std::string& line);
// One line to standard output.
void printLine(const std::string& line);
// One line to standard error: why the process cannot go on, for whoever started it.
void printErrorLine(const std::string& line);
std::optional<std::string> pendingDynamicLoaderError();

}  // namespace platform::foundation
