#pragma once
// A named channel on a messenger, using the JSON method codec.
#include <functional>
#include <memory>
#include <string>

#include "platform/ui_engine/binary_messenger.h"
#include "platform/ui_engine/method_call.h"
#include "platform/ui_engine/method_result.h"

namespace platform::ui_engine {

using MethodCallHandler = std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

class MethodChannel {
public:
    MethodChannel(std::string name, BinaryMessenger& messenger);

    const std::string& name() const { return name_; }

    // Every incoming call reaches `handler` with a result that owes one answer. A
    // message that does not decode is answered "not implemented".
    void setMethodCallHandler(MethodCallHandler handler);

    // Host to interface; `onReply` (optional) gets the interface's answer.
    void invokeMethod(const std::string& method, const Value& arguments,
                      std::function<void(MethodReply)> onReply = {});

private:
    std::string name_;
    BinaryMessenger& messenger_;
};

}  // namespace platform::ui_engine
