/*
 * Models an answer as a variant of success, error and not-implemented, each comparable by value.
 */
#pragma once
// The three kinds of answer a method call can get.
#include <optional>
#include <string>
#include <variant>

#include "platform/ui_engine/value.h"

namespace platform::ui_engine {

struct SuccessReply {
    Value value;
    friend bool operator==(const SuccessReply&, const SuccessReply&) = default;
};
struct ErrorReply {
    std::string code;
    std::string message;
    // Absent details differ from details holding an empty Value, and the two compare as unequal.
    std::optional<Value> details;
    friend bool operator==(const ErrorReply&, const ErrorReply&) = default;
};
// Carries no data, so two of these are equal.
struct NotImplementedReply {
    friend bool operator==(const NotImplementedReply&, const NotImplementedReply&) = default;
};

using MethodReply = std::variant<SuccessReply, ErrorReply, NotImplementedReply>;

std::string describe(const MethodReply& reply);

}  // namespace platform::ui_engine
