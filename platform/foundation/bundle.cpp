/*
 * Turns the raw resource bytes an implementation supplies into strings. The Info.plist is parsed
 * once and kept in info_, while a strings table is fetched and parsed again on each lookup.
 */
#include "platform/foundation/bundle.h"

#include "platform/foundation/foundation.h"
#include "platform/foundation/property_list.h"

namespace platform::foundation {

std::shared_ptr<Bundle> Bundle::mainBundle() { return runtime().mainBundle(); }

const Bundle::Strings& Bundle::info() const {
    // A failed read is kept as well: info_ stays empty and later calls do not try again.
    // Concurrent first callers wait here until the one read is done.
    std::call_once(infoOnce_, [this] {
        if (auto data = infoPlistData()) info_ = readStringDictionary(*data);
    });
    return info_;
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
    const auto& dict = info();
    if (!dict) return std::nullopt;
    auto it = dict->find(key);
    if (it == dict->end()) return std::nullopt;
    return it->second;
}

std::string Bundle::localizedString(const std::string& key, const std::string& value,
                                    const std::optional<std::string>& table) const {
    if (auto data = stringsData(table.value_or("Localizable"))) {
        if (auto strings = readStringDictionary(*data)) {
            if (auto it = strings->find(key); it != strings->end()) return it->second;
        }
    }
    return value.empty() ? key : value;
}

}  // namespace platform::foundation
