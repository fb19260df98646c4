/*
 * Finds entries of map values by string key and renders values as text. `describe` gives a string
 * stream to `render`, which visits the stored alternative and calls itself for the elements of
 * lists and for the keys and values of maps.
 */
#include "platform/ui_engine/value.h"

#include <sstream>

namespace platform::ui_engine {

const Value* Value::find(std::string_view key) const {
    if (!isMap()) return nullptr;
    // Entries are scanned in order and the first match wins: in {"a": 1, "a": 2}, "a" finds 1. The
    // pointer leads into this value's own storage, so it must not outlive it.
    for (const auto& [k, v] : asMap()) {
        if (k.isString() && k.asString() == key) return &v;
    }
    return nullptr;
}

namespace {
void render(std::ostream& out, const Value& v) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) out << "null";
            else if constexpr (std::is_same_v<T, bool>) out << (x ? "true" : "false");
            else if constexpr (std::is_same_v<T, std::string>) out << '"' << x << '"';
            else if constexpr (std::is_same_v<T, List>) {
                out << '[';
                for (size_t i = 0; i < x.size(); ++i) {
                    if (i) out << ", ";
                    render(out, x[i]);
                }
                out << ']';
            } else if constexpr (std::is_same_v<T, Map>) {
                out << '{';
                for (size_t i = 0; i < x.size(); ++i) {
                    if (i) out << ", ";
                    render(out, x[i].first);
                    out << ": ";
                    render(out, x[i].second);
                }
                out << '}';
            } else out << x;
        },
        v.storage());
}
}  // namespace

std::string describe(const Value& v) {
    std::ostringstream out;
    render(out, v);
    return out.str();
}

}  // namespace platform::ui_engine
