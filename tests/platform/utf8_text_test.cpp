/*
 * Runs a table of byte strings through utf8ReplacingInvalid and compares each result with the
 * expected text.
 */
#include "platform/foundation/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using platform::foundation::utf8ReplacingInvalid;

TEST(Utf8Text, EachIllFormedSequenceBecomesOneReplacementCharacter) {
    // The UTF-8 encoding of U+FFFD, the replacement character.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // A cut-off but valid beginning becomes one replacement: E2 82 gives one. A byte that cannot
    // continue the sequence ends it, so E0 80 AF gives three.
    const Case cases[] = {
        {"ASCII", "1.0.7", "1.0.7"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a byte that starts nothing", "1.0\xFF", "1.0" + r},
        {"a lone continuation byte", "a\x80z", "a" + r + "z"},
        {"cut off at the end", "ok\xE2\x82", "ok" + r},
        {"cut off before ASCII", "\xE2\x82" "A", r + "A"},
        {"overlong", "\xC0\xAF", r + r},
        {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
        {"a surrogate", "\xED\xA0\x80", r + r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"a NUL stays", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8ReplacingInvalid(c.in), c.out) << c.name;
}

}  // namespace
