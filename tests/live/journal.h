#pragma once
// What happened on a connection, in order, each step signalling a semaphore that a
// test waits on with a deadline. The handlers it makes share its record, so one
// that runs late, after the test has let go of the journal, harms nothing.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/xpc/xpc.h"
#include "tests/live/live_system.h"

namespace live_test {

class Journal {
public:
    explicit Journal(LiveSystem& system) : system_(system), record_(std::make_shared<Record>()) {
        record_->step = system.dispatch().makeSemaphore(0);
    }

    void add(std::string event) { record_->add(std::move(event)); }
    // Waits for `count` more steps.
    bool await(int count = 1) {
        for (int i = 0; i < count; ++i)
            if (!system_.signalled(*record_->step)) return false;
        return true;
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(record_->mutex);
        return record_->events;
    }

    // Handlers that write `event`, the error's code, or the reply.
    std::function<void()> note(std::string event) {
        return [record = record_, event] { record->add(event); };
    }
    platform::xpc::ErrorHandler errors() {
        return [record = record_](const platform::foundation::Error& e) { record->add("error " + std::to_string(e.code())); };
    }
    platform::xpc::ReplyHandler replies() {
        return [record = record_](const platform::xpc::Message& m) { record->add("reply " + m.dump()); };
    }

private:
    struct Record {
        std::mutex mutex;
        std::vector<std::string> events;
        std::shared_ptr<platform::dispatch::Semaphore> step;

        void add(std::string event) {
            {
                std::lock_guard lock(mutex);
                events.push_back(std::move(event));
            }
            step->signal();
        }
    };

    LiveSystem& system_;
    std::shared_ptr<Record> record_;
};

}  // namespace live_test
