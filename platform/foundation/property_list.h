#pragma once
// Reading property lists (XML or binary) with libplist.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

// The string-valued entries of a top-level dictionary; entries of any other type
// are left out. Nothing when the data is not a property list with a dictionary.
// Keys and values are valid UTF-8 (see utf8_text.h): a file's strings need not be.
// A list whose text holds a NUL byte is refused as a whole.
std::optional<std::map<std::string, std::string>> readStringDictionary(std::string_view data);

}  // namespace platform::foundation
