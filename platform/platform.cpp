/*
 * Keeps the process's platform in a function-local static, empty at first, and swaps a new one in
 * under a mutex.
 */
#include "platform/platform.h"

#include <mutex>
#include <stdexcept>


namespace platform {
namespace {
std::mutex& platformMutex() {
    static std::mutex m;
    return m;
}
Platform& installed() {
    static Platform p;
    return p;
}
}  // namespace

Platform install(Platform p) {
    std::lock_guard lock(platformMutex());
    std::swap(installed(), p);
    return p;
}

const Platform& current() { return installed(); }

}  // namespace platform
