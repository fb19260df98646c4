#pragma once
#include <memory>

#include "platform/ui_engine/method_call.h"
#include "platform/ui_engine/method_result.h"

namespace platform::ui_engine {

// A plug-in that serves method calls on the channels it registered.
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual void handleMethodCall(const MethodCall& call, std::unique_ptr<MethodResult> result) = 0;
};

}  // namespace platform::ui_engine
