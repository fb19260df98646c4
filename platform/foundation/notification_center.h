#pragma once
// In-process notifications by name. An observer's block runs on the queue given at
// registration; the returned token keeps the block registered for as long as it
// lives (dropping it removes the observer).
#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::dispatch { class Queue; }

namespace platform::foundation {

struct Notification {
    std::string name;
    std::any object;  // the sender, for instance the connection whose status changed
};

class ObserverToken {
public:
    virtual ~ObserverToken() = default;
};

class NotificationCenter {
public:
    using Block = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    NotificationCenter() = default;
    // Lets go of the blocks of the observers still registered: a block may hold the
    // owner of its own token, which would otherwise outlive the centre.
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    std::shared_ptr<ObserverToken> addObserver(const std::string& name, std::shared_ptr<dispatch::Queue> queue,
                                               Block block);
    // Delivers asynchronously, on each observer's queue.
    void post(const Notification& notification);
    std::size_t observerCount(const std::string& name) const;

private:
    struct Observer;
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<Observer>> observers_;
};

}  // namespace platform::foundation
