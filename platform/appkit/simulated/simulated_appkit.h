#pragma once
// AppKit in memory: one application, a main interface text that a test may
// replace, a main loop that returns at once (the test drives the virtual clock
// itself), and a record of how often the loop was run and stopped.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "platform/appkit/appkit.h"

namespace platform::appkit {

class SimulatedAppKit : public Runtime {
public:
    SimulatedAppKit();

    Application& application() override { return application_; }
    // By default the text of the repository's own main interface file.
    std::optional<std::string> mainInterfaceData() override;
    void runMainLoop() override;
    void stopMainLoop() override;

    // Nothing means the file is missing.
    void setMainInterfaceData(std::optional<std::string> text);
    std::size_t mainLoopRuns() const;
    // How often the main loop was asked to end (termination).
    std::size_t mainLoopStops() const;

    // The repository's resources folder, where the bundle's resources come from.
    static std::string resourcesFolder();
    // The text of a file in that folder; nothing when it cannot be read.
    static std::optional<std::string> readResource(const std::string& name);

private:
    mutable std::mutex mutex_;
    Application application_;
    std::optional<std::string> mainInterface_;
    std::size_t runs_ = 0;
    std::size_t stops_ = 0;
};

}  // namespace platform::appkit
