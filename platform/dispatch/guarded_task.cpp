#include "platform/dispatch/guarded_task.h"

namespace platform::dispatch {

Task GuardedTask::guard(Task task) {
    return [self = shared_from_this(), task = std::move(task)] {
        if (!self->cancelled_.load()) task();
    };
}

void GuardedTask::setRemoval(std::function<void()> removal) {
    std::lock_guard lock(mutex_);
    removal_ = std::move(removal);
}

void GuardedTask::cancel() {
    if (cancelled_.exchange(true)) return;
    std::function<void()> removal;
    {
        std::lock_guard lock(mutex_);
        removal.swap(removal_);
    }
    // Outside the lock: removing the queued task destroys it, and with it this
    // handle's last owner may go.
    if (removal) removal();
}

}  // namespace platform::dispatch
