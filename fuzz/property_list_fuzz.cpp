// The reader of the bundle's property lists (Info.plist, and the strings tables,
// which the bundle reads the same way), over a file's bytes, XML or binary.
//
// Properties: what it reads is a dictionary of valid UTF-8 strings that, written
// again as a binary property list, reads back the same; nothing is read from an
// empty file.
#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/utf8_text.h"

namespace {

std::string binaryPlistOf(const std::map<std::string, std::string>& entries) {
    std::unique_ptr<void, decltype(&plist_free)> dict(plist_new_dict(), &plist_free);
    for (const auto& [key, value] : entries) plist_dict_set_item(dict.get(), key.c_str(), plist_new_string(value.c_str()));
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(dict.get(), &bytes, &length);
    VANDREL_FUZZ_CHECK(bytes != nullptr);
    std::string out(bytes, length);
    plist_to_bin_free(bytes);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto entries = platform::foundation::readStringDictionary(fuzz::textOf(data, size));
    if (!entries) return 0;
    VANDREL_FUZZ_CHECK(size > 0);
    for (const auto& [key, value] : *entries) {
        VANDREL_FUZZ_CHECK(platform::foundation::utf8ReplacingInvalid(key) == key);
        VANDREL_FUZZ_CHECK(platform::foundation::utf8ReplacingInvalid(value) == value);
    }
    VANDREL_FUZZ_CHECK(platform::foundation::readStringDictionary(binaryPlistOf(*entries)) == entries);
    return 0;
}
