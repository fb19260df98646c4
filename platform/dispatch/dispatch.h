#pragma once
// Dispatch: serial queues, delayed work, semaphores and a monotonic clock.
//
// Contract, held by every implementation:
// - A queue is serial: its tasks run one at a time, in the order they became due;
//   tasks due at the same instant run in posting order.
// - `async` and `asyncAfter` may be called from any thread and never run the task
//   inline: the task runs later, on the queue.
// - A delayed task can be taken back (`DelayedTask::cancel`) until it starts; then
//   it never runs, and the queue no longer waits for it (nothing wakes for it).
// - The main queue is run by the process's main thread. Every other queue runs on
//   a thread of the implementation's choosing, never concurrently with itself.
// - `now()` is monotonic. Delays and semaphore deadlines are measured on it.
// - A semaphore wait on the main thread blocks main-queue work until it returns;
//   other queues keep running meanwhile.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform::dispatch {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;
using Task = std::function<void()>;

// The handle of a task posted with `asyncAfter`. Dropping it leaves the task to run.
class DelayedTask {
public:
    virtual ~DelayedTask() = default;
    // From any thread. Once it returns, the task does not start (one that started
    // runs to its end). Harmless when the task ran or was taken back already.
    virtual void cancel() = 0;
};

class Queue {
public:
    virtual ~Queue() = default;
    virtual void async(Task task) = 0;
    virtual std::shared_ptr<DelayedTask> asyncAfter(Duration delay, Task task) = 0;
    virtual const std::string& label() const = 0;
};

class Semaphore {
public:
    virtual ~Semaphore() = default;
    virtual void signal() = 0;
    // Returns true when signalled before `deadline`, false when the deadline passed.
    [[nodiscard]] virtual bool wait(TimePoint deadline) = 0;
};

// What a platform provides; reached through the free functions below.
class Runtime {
public:
    virtual ~Runtime() = default;
    virtual std::shared_ptr<Queue> mainQueue() = 0;
    virtual std::shared_ptr<Queue> makeSerialQueue(const std::string& label) = 0;
    virtual std::shared_ptr<Semaphore> makeSemaphore(long initialValue) = 0;
    virtual TimePoint now() const = 0;
};

std::shared_ptr<Queue> mainQueue();
std::shared_ptr<Queue> makeSerialQueue(const std::string& label);
std::shared_ptr<Semaphore> makeSemaphore(long initialValue);
TimePoint now();

template <typename Rep, typename Period>
constexpr Duration seconds(std::chrono::duration<Rep, Period> d) {
    return std::chrono::duration_cast<Duration>(d);
}

}  // namespace platform::dispatch
