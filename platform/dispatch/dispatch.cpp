/*
 * Forwards the free dispatch functions to the current platform's runtime, looked up anew on each
 * call, so no runtime is cached here when another platform is installed.
 */
#include "platform/dispatch/dispatch.h"

#include "platform/seam_access.h"

namespace platform::dispatch {
namespace {
Runtime& runtime() { return internal::require(current().dispatch, "dispatch"); }
}  // namespace

std::shared_ptr<Queue> mainQueue() { return runtime().mainQueue(); }
std::shared_ptr<Queue> makeSerialQueue(const std::string& label) { return runtime().makeSerialQueue(label); }
std::shared_ptr<Semaphore> makeSemaphore(long initialValue) { return runtime().makeSemaphore(initialValue); }
TimePoint now() { return runtime().now(); }

}  // namespace platform::dispatch
