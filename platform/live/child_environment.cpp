/*
 * Keeps a child program's settings as "NAME=value" strings, one per name, and lends them out as a
 * null-terminated pointer array rebuilt at each request.
 */
#include "platform/live/child_environment.h"

#include <algorithm>

#include "platform/live/system_root.h"

namespace platform::live {

ChildEnvironment::ChildEnvironment() : entries_{kPath} { set(kSystemRootVariable, systemRoot()); }

void ChildEnvironment::set(const std::string& name, const std::string& value) {
    const auto prefix = name + "=";
    // The "=" in the prefix matters: setting A must not erase AB=1.
    std::erase_if(entries_, [&](const std::string& entry) { return entry.compare(0, prefix.size(), prefix) == 0; });
    entries_.push_back(prefix + value);
}

char** ChildEnvironment::entries() {
    pointers_.clear();
    for (auto& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
    return pointers_.data();
}

}  // namespace platform::live
