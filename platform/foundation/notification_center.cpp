/*
 * Delivers named notifications through each observer's own queue. The token handed out by
 * addObserver is the observer itself, and the centre holds it weakly, so its owner decides how
 * long it stays registered. post picks its targets under the lock, then queues a task for each
 * that looks the observer up again when it runs.
 */
#include "platform/foundation/notification_center.h"

#include <algorithm>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/foundation.h"

namespace platform::foundation {

struct NotificationCenter::Observer : ObserverToken {
    std::string name;
    std::shared_ptr<dispatch::Queue> queue;
    Block block;
};

NotificationCenter& NotificationCenter::defaultCenter() { return runtime().notificationCenter(); }

NotificationCenter::~NotificationCenter() {
    std::vector<std::weak_ptr<Observer>> observers;
    {
        std::lock_guard lock(mutex_);
        // Emptied under the lock but released outside it, since destroying a block can run the
        // destructors of whatever it captured.
        observers.swap(observers_);
    }
    for (const auto& weak : observers) {
        if (auto o = weak.lock()) {
            // The block may hold the last other reference to its own token. Moving it out breaks
            // that cycle, and `o` keeps the observer alive until the captures are gone.
            Block dropped = std::move(o->block);
            o->block = nullptr;
        }
    }
}

std::shared_ptr<ObserverToken> NotificationCenter::addObserver(const std::string& name,
                                                               std::shared_ptr<dispatch::Queue> queue, Block block) {
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->queue = std::move(queue);
    observer->block = std::move(block);
    std::lock_guard lock(mutex_);
    observers_.push_back(observer);
    return observer;
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(mutex_);
        // Dropped tokens leave expired entries behind until the next post clears them.
        std::erase_if(observers_, [](const auto& w) { return w.expired(); });
        for (const auto& weak : observers_) {
            if (auto o = weak.lock(); o && o->name == notification.name) targets.push_back(std::move(o));
        }
    }
    for (auto& observer : targets) {
        // A weak capture lets a token dropped between post and delivery cancel the call, and a
        // queued task doesn't prolong the registration.
        std::weak_ptr<Observer> weak = observer;
        observer->queue->async([weak, notification] {
            if (auto o = weak.lock(); o && o->block) o->block(notification);
        });
    }
}

std::size_t NotificationCenter::observerCount(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return std::count_if(observers_.begin(), observers_.end(), [&](const auto& w) {
        auto o = w.lock();
        // Expired entries may still be listed here, so they are filtered out of the count.
        return o && o->name == name;
    });
}

}  // namespace platform::foundation
