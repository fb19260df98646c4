/*
 * Copies string arguments into a map of its own, all or nothing.
 */
#include "channel/argument_map.h"

namespace channel {

ArgumentMap::ArgumentMap(const platform::ui_engine::Value& arguments) {
    if (!arguments.isMap()) return;
    // Filled aside and moved in only at the end, so a bad entry found late leaves no earlier key
    // visible.
    std::map<std::string, std::string> entries;
    for (const auto& [key, value] : arguments.asMap()) {
        if (!key.isString()) return;
        if (value.isNull()) continue;
        if (!value.isString()) return;
        entries.insert_or_assign(key.asString(), value.asString());
    }
    entries_ = std::move(entries);
}

std::optional<std::string> ArgumentMap::operator[](const std::string& key) const {
    if (auto it = entries_.find(key); it != entries_.end()) return it->second;
    return std::nullopt;
}

}  // namespace channel
