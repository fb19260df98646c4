#pragma once
// Conversion between engine values and JSON, shared by the codec and the console.
//
// Everything here is bounded before it recurses: a value (arguments, a result,
// error details, a console id) nests arrays and objects at most kMaxValueDepth
// levels deep. Parsing, converting, printing and destroying a value each recurse
// once per level, so a deeper one from the interface would end the host.
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ui_engine/value.h"

namespace platform::ui_engine {

inline constexpr int kMaxValueDepth = 64;

// Parses JSON text whose values sit inside `envelopeLevels` levels of the message's
// own arrays or objects (1 for {"method": m, "args": a}). Throws CodecError for
// text that is not UTF-8, holds a NUL byte, nests a value deeper than
// kMaxValueDepth (refused while parsing, before anything deeper is built) or is
// not JSON.
nlohmann::json parseJson(std::string_view text, int envelopeLevels = 0);

// Both throw CodecError for a value nested deeper than kMaxValueDepth; toJson also
// for a map key that is not a string.
nlohmann::json toJson(const Value& value);
Value fromJson(const nlohmann::json& json);

}  // namespace platform::ui_engine
