// The reader of Info.plist and the strings tables, on files whose text is not
// valid UTF-8 (the host passes these strings on, to JSON among others).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/foundation/property_list.h"

namespace {
using platform::foundation::readStringDictionary;

const std::string kReplacement = "\xEF\xBF\xBD";

std::string xmlDictionary(const std::string& key, const std::string& value) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>" + key + "</key><string>" +
           value + "</string></dict></plist>";
}

// A binary property list of one entry whose key and value are ASCII-typed strings
// holding the byte 0x9B, as a damaged or hostile file may.
std::string binaryDictionaryWithHighBytes() {
    std::string data = "bplist00";
    data += "\xD1\x01\x02";      // object 0: a dictionary of one entry, key 1, value 2
    data += "\x52" "k\x9B";       // object 1: ASCII string "k\x9B"
    data += "\x53" "v\x9Bw";      // object 2: ASCII string "v\x9Bw"
    data += std::string("\x08\x0B\x0E", 3);  // offsets of the objects
    data += std::string(6, '\0');
    data += "\x01\x01";          // offset size, reference size
    data += std::string(7, '\0') + "\x03";   // objects
    data += std::string(8, '\0');            // top object
    data += std::string(7, '\0') + "\x12";   // offset table at 18
    return data;
}

TEST(PropertyList, TextThatIsNotUtf8IsReadWithReplacementCharacters) {
    struct Case {
        const char* name;
        std::string data;
        std::map<std::string, std::string> entries;
    };
    const Case cases[] = {
        {"valid text stays", xmlDictionary("CFBundleName", "Vandrel \xC3\xA9"), {{"CFBundleName", "Vandrel \xC3\xA9"}}},
        {"XML value", xmlDictionary("CFBundleName", "Van\xFF" "drel"), {{"CFBundleName", "Van" + kReplacement + "drel"}}},
        {"XML key", xmlDictionary("Bundle\xC3", "x"), {{"Bundle" + kReplacement, "x"}}},
        {"binary ASCII strings", binaryDictionaryWithHighBytes(), {{"k" + kReplacement, "v" + kReplacement + "w"}}},
    };
    for (const auto& c : cases) {
        const auto entries = readStringDictionary(c.data);
        ASSERT_TRUE(entries.has_value()) << c.name;
        EXPECT_EQ(*entries, c.entries) << c.name;
    }
}

}  // namespace
