/*
 * Holds the interface text and the loop counters behind one mutex, so a test may read or change
 * them from several threads. The text is read from disk once, at construction; later requests
 * return a copy of what is stored. Running or stopping the loop only counts the call and executes
 * no queued task.
 */
#include "platform/appkit/simulated/simulated_appkit.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform::appkit {

SimulatedAppKit::SimulatedAppKit() : mainInterface_(readResource(kMainInterfaceFileName)) {}

std::optional<std::string> SimulatedAppKit::mainInterfaceData() {
    std::lock_guard lock(mutex_);
    return mainInterface_;
}

void SimulatedAppKit::setMainInterfaceData(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    mainInterface_ = std::move(text);
}

void SimulatedAppKit::runMainLoop() {
    std::lock_guard lock(mutex_);
    ++runs_;
}

void SimulatedAppKit::stopMainLoop() {
    std::lock_guard lock(mutex_);
    ++stops_;
}

std::size_t SimulatedAppKit::mainLoopRuns() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

std::size_t SimulatedAppKit::mainLoopStops() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

std::string SimulatedAppKit::resourcesFolder() {
    // The repository's resources/, named by the build (not by this file's path, which
    // a compiler cache may have made relative).
    return VANDREL_RESOURCES_DIR;
}

std::optional<std::string> SimulatedAppKit::readResource(const std::string& name) {
    std::ifstream in(std::filesystem::path(resourcesFolder()) / name, std::ios::binary);
    // An unreadable file gives nothing, while an empty one gives an empty string, so callers can
    // tell them apart.
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace platform::appkit
