#pragma once
// The duty to answer one method call. Move-only; handed to the handler as a
// unique_ptr so that the duty moves with it. It may be answered from any thread,
// at most once: a second answer is refused, and a result destroyed without an
// answer is a programming error. Both are counted (see `Audit`) and, in debug
// builds, assert unless an `Audit::Tolerate` guard is alive.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/ui_engine/method_reply.h"

namespace platform::ui_engine {

class MethodResult {
public:
    using Deliver = std::function<void(MethodReply)>;

    explicit MethodResult(Deliver deliver);
    ~MethodResult();
    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;

    // Each returns false, and delivers nothing, when the call was answered already.
    bool success(Value value = Value());
    bool error(std::string code, std::string message, std::optional<Value> details = std::nullopt);
    bool notImplemented();

    bool answered() const { return answered_.load(); }

private:
    bool answer(MethodReply reply);

    Deliver deliver_;
    std::atomic<bool> answered_{false};
};

// Process-wide counts of how results were used, so tests can check that every call
// got exactly one answer.
struct Audit {
    struct Counts {
        std::uint64_t created = 0;
        std::uint64_t answered = 0;
        std::uint64_t refusedSecondAnswers = 0;
        std::uint64_t destroyedUnanswered = 0;
    };
    static Counts counts();
    static void reset();

    // While alive, misuse is only counted, not asserted (for tests that provoke it).
    class Tolerate {
    public:
        Tolerate();
        ~Tolerate();
        Tolerate(const Tolerate&) = delete;
        Tolerate& operator=(const Tolerate&) = delete;
    };
};

}  // namespace platform::ui_engine
