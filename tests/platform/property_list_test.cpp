// The reader of Info.plist and the strings tables, on files whose text a damaged or
// hostile file may hold: bytes that are not UTF-8, and NUL bytes (which libplist
// would abort the process on).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/foundation/property_list.h"

namespace {
using platform::foundation::readStringDictionary;
using Entries = std::map<std::string, std::string>;

const std::string kReplacement = "\xEF\xBF\xBD";

std::string xmlDictionary(const std::string& key, const std::string& value) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>" + key + "</key><string>" +
           value + "</string></dict></plist>";
}

// A binary property list of one entry; `key` and `value` are encoded string objects
// (a marker byte, then the text).
std::string binaryDictionary(const std::string& key, const std::string& value) {
    const std::string dictionary = "\xD1\x01\x02";  // one entry: key object 1, value object 2
    std::string data = "bplist00" + dictionary + key + value;
    const auto offset = [](std::size_t n) { return static_cast<char>(n); };
    const std::size_t table = data.size();
    data += {offset(8), offset(8 + dictionary.size()), offset(8 + dictionary.size() + key.size())};
    data += std::string(6, '\0') + "\x01\x01";     // offset and reference sizes
    data += std::string(7, '\0') + "\x03";         // objects
    data += std::string(8, '\0');                  // the top object
    data += std::string(7, '\0') + offset(table);  // where the offsets are
    return data;
}
std::string ascii(const std::string& text) { return static_cast<char>(0x50 + text.size()) + text; }
std::string utf16(const std::string& bigEndianUnits) {
    return static_cast<char>(0x60 + bigEndianUnits.size() / 2) + bigEndianUnits;
}

TEST(PropertyList, TextIsReadAsUtf8AndTextHoldingNulRefusesTheFile) {
    struct Case {
        const char* name;
        std::string data;
        std::optional<Entries> entries;
    };
    const Case cases[] = {
        {"valid text stays", xmlDictionary("CFBundleName", "Vandrel \xC3\xA9"), Entries{{"CFBundleName", "Vandrel \xC3\xA9"}}},
        {"binary, valid", binaryDictionary(ascii("k"), utf16(std::string("\0v\0\xE9", 4))), Entries{{"k", "v\xC3\xA9"}}},
        {"XML value not UTF-8", xmlDictionary("CFBundleName", "Van\xFF" "drel"), Entries{{"CFBundleName", "Van" + kReplacement + "drel"}}},
        {"XML key not UTF-8", xmlDictionary("Bundle\xC3", "x"), Entries{{"Bundle" + kReplacement, "x"}}},
        {"binary ASCII strings with high bytes", binaryDictionary(ascii("k\x9B"), ascii("v\x9Bw")),
         Entries{{"k" + kReplacement, "v" + kReplacement + "w"}}},
        {"binary key holding U+0000", binaryDictionary(utf16(std::string("\0k\0\0", 4)), ascii("v")), std::nullopt},
        {"binary value holding U+0000", binaryDictionary(ascii("k"), utf16(std::string("\0v\0\0\0w", 6))), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(readStringDictionary(c.data), c.entries) << c.name;
}

}  // namespace
