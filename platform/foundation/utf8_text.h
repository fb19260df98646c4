#pragma once
// Text from outside the host (a library's C string, say) read as UTF-8 the way the
// platform reads it into a string object: each ill-formed sequence becomes one
// U+FFFD REPLACEMENT CHARACTER, so what the host passes on is always valid UTF-8.
#include <string>
#include <string_view>

namespace platform::foundation {

std::string utf8ReplacingInvalid(std::string_view bytes);

}  // namespace platform::foundation
