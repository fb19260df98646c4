/*
 * Makes sure a method call is answered at most once and keeps process-wide counts of how results
 * were used. The three public answers meet in answer(), which claims the result and then delivers;
 * the destructor catches results that were never claimed.
 */
#include "platform/ui_engine/method_result.h"

#include <cassert>
#include <sstream>

namespace platform::ui_engine {
namespace {
std::atomic<std::uint64_t> gCreated{0}, gAnswered{0}, gRefused{0}, gUnanswered{0};
// A count and not a flag, so guards can overlap: asserts return when the last one ends.
std::atomic<int> gTolerating{0};

void misuse([[maybe_unused]] const char* what) {
    assert(gTolerating.load() > 0 && what);
}
}  // namespace

MethodResult::MethodResult(Deliver deliver) : deliver_(std::move(deliver)) { ++gCreated; }

MethodResult::~MethodResult() {
    if (!answered_.load()) {
        ++gUnanswered;
        misuse("method result destroyed without an answer");
    }
}

bool MethodResult::answer(MethodReply reply) {
    // The exchange tests and claims in one step. If two threads answer together, one sees false
    // and delivers, the other sees true and is refused.
    if (answered_.exchange(true)) {
        ++gRefused;
        misuse("method result answered twice");
        return false;
    }
    ++gAnswered;
    if (deliver_) deliver_(std::move(reply));
    return true;
}

bool MethodResult::success(Value value) { return answer(SuccessReply{std::move(value)}); }

bool MethodResult::error(std::string code, std::string message, std::optional<Value> details) {
    return answer(ErrorReply{std::move(code), std::move(message), std::move(details)});
}

bool MethodResult::notImplemented() { return answer(NotImplementedReply{}); }

// The four loads are separate, so the numbers may not match each other while other threads are
// still answering.
Audit::Counts Audit::counts() { return {gCreated.load(), gAnswered.load(), gRefused.load(), gUnanswered.load()}; }

void Audit::reset() {
    gCreated = 0;
    gAnswered = 0;
    gRefused = 0;
    gUnanswered = 0;
}

Audit::Tolerate::Tolerate() { ++gTolerating; }
Audit::Tolerate::~Tolerate() { --gTolerating; }

// Without details an error reads "error(code, message)"; with them, their description follows as a
// third part.
std::string describe(const MethodReply& reply) {
    std::ostringstream out;
    if (auto* s = std::get_if<SuccessReply>(&reply)) out << "success(" << describe(s->value) << ")";
    else if (auto* e = std::get_if<ErrorReply>(&reply)) {
        out << "error(" << e->code << ", " << e->message;
        if (e->details) out << ", " << describe(*e->details);
        out << ")";
    } else out << "notImplemented";
    return out.str();
}

}  // namespace platform::ui_engine
