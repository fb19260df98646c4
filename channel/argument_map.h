#pragma once
// The arguments of a VPN channel call, read as a map from string keys to strings.
// Any other shape (no arguments, a list, a number, a key that is not a string, a
// value that is neither a string nor null) makes every key absent; a key whose
// value is null is absent too.
#include <map>
#include <optional>
#include <string>

#include "platform/ui_engine/value.h"

namespace channel {

class ArgumentMap {
public:
    explicit ArgumentMap(const platform::ui_engine::Value& arguments);

    std::optional<std::string> operator[](const std::string& key) const;

private:
    std::map<std::string, std::string> entries_;
};

}  // namespace channel
