#pragma once
#include <string>

#include "platform/ui_engine/value.h"

namespace platform::ui_engine {

// One call from the interface: a method name and arguments of any shape.
struct MethodCall {
    std::string method;
    Value arguments;
};

}  // namespace platform::ui_engine
