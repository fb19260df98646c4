#pragma once
// Conversion between engine values and JSON, shared by the codec and the console.
#include <nlohmann/json.hpp>

#include "platform/ui_engine/value.h"

namespace platform::ui_engine {

// Throws CodecError for a map key that is not a string.
nlohmann::json toJson(const Value& value);
Value fromJson(const nlohmann::json& json);

}  // namespace platform::ui_engine
