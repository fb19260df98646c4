#include "platform/foundation/property_list.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/foundation/utf8_text.h"

namespace platform::foundation {
namespace {

// libplist (2.2) aborts the process, by an assertion of its own, when it hands out
// a key or a string that holds a NUL byte (a UTF-16 U+0000 in a binary list). Its
// XML form writes such text as it is, so a NUL byte there finds them all.
bool holdsNulInText(plist_t root) {
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    if (!xml) return true;
    const bool found = std::memchr(xml, '\0', length) != nullptr;
    plist_to_xml_free(xml);
    return found;
}

}  // namespace

std::optional<std::map<std::string, std::string>> readStringDictionary(std::string_view data) {
    if (data.empty() || data.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &root);
    if (!root) return std::nullopt;
    std::unique_ptr<void, decltype(&plist_free)> owner(root, &plist_free);
    if (plist_get_node_type(root) != PLIST_DICT || holdsNulInText(root)) return std::nullopt;

    std::map<std::string, std::string> out;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root, &it);
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(root, it, &key, &item);
        if (!item) {
            std::free(key);
            break;
        }
        if (plist_get_node_type(item) == PLIST_STRING) {
            char* value = nullptr;
            plist_get_string_val(item, &value);
            if (key && value) out.emplace(utf8ReplacingInvalid(key), utf8ReplacingInvalid(value));
            std::free(value);
        }
        std::free(key);
    }
    std::free(it);
    return out;
}

}  // namespace platform::foundation
