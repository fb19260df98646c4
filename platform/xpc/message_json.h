#pragma once
// A message as nlohmann::json and back, for what shows messages as JSON text or
// keeps them beside other JSON (journals, logs, tests). The wire never goes
// through these.
#include <nlohmann/json.hpp>

#include "platform/xpc/message.h"

namespace platform::xpc {

nlohmann::json toJson(const Message& message);
// Discarded values have no message: they become null.
Message fromJson(const nlohmann::json& value);

}  // namespace platform::xpc
