// The journal's bounds: each text cut to its limit, the file moved aside when full.
#include "peers/helper/call_journal.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temporary_folder.h"

namespace peers::helper {
namespace {

using nlohmann::json;
using test_support::TemporaryFolder;

// A missing file reads as no lines rather than as an error, so both tests assert that lines are
// there before they index them. A line that is not whole JSON makes json::parse throw, which fails
// the test.
std::vector<json> linesOf(const std::string& file) {
    std::vector<json> lines;
    std::istringstream in(TemporaryFolder::readFile(file).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
}

TEST(CallJournalTest, EachTextIsCutToItsLimitOnACharacterBoundary) {
    constexpr auto limit = CallJournal::kMaxTextBytes;
    const std::string euro = "\xE2\x82\xAC";  // three bytes, across the limit when put at limit - 1
    // The cut never splits a character, and the note counts the bytes dropped. With the euro at
    // limit - 1 the text is limit + 2 bytes long; cutting at limit would keep one of its three
    // bytes, so the whole character goes and the note says 3.
    const struct {
        const char* name;
        json args;
        json kept;
    } cases[] = {
        {"at the limit, kept whole", {std::string(limit, 'a')}, {std::string(limit, 'a')}},
        {"one byte over", {std::string(limit + 1, 'a')}, {std::string(limit, 'a') + "...[1 more bytes]"}},
        {"a 1 MB path", {std::string(1 << 20, 'p'), 812},
         {std::string(limit, 'p') + "...[" + std::to_string((1 << 20) - limit) + " more bytes]", 812}},
        {"a character across the limit",
         {std::string(limit - 1, 'a') + euro},
         {std::string(limit - 1, 'a') + "...[3 more bytes]"}},
        {"every argument on its own", {std::string(limit + 5, 'x'), "short", false},
         {std::string(limit, 'x') + "...[5 more bytes]", "short", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case leaves this call's line alone in the journal.
        TemporaryFolder folder;
        const CallJournal journal(folder.path("journal.jsonl"));
        ASSERT_TRUE(journal.record("setRule", c.args));
        const auto lines = linesOf(journal.path());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], (json{{"method", "setRule"}, {"args", c.kept}}));
    }
}

TEST(CallJournalTest, AFullFileIsMovedAsideReplacingTheOneKeptBefore) {
    TemporaryFolder folder;
    constexpr std::size_t limit = 4096;
    const CallJournal journal(folder.path("log/journal.jsonl"), limit);
    const std::string rule(200, 'r');  // a line of about 240 bytes: 17 to a file
    // At 17 lines to a file, 100 calls fill five files and leave 15 lines in a sixth. Only the
    // fifth is kept beside it, so about 32 calls survive, 68 to 99.
    for (int call = 0; call < 100; ++call) ASSERT_TRUE(journal.record("setRule", json{rule, call}));

    const auto current = linesOf(journal.path());
    const auto previous = linesOf(journal.previousPath());
    EXPECT_LE(TemporaryFolder::readFile(journal.path())->size(), limit);
    EXPECT_LE(TemporaryFolder::readFile(journal.previousPath())->size(), limit);
    ASSERT_FALSE(current.empty());
    ASSERT_FALSE(previous.empty());
    // The newest calls, in order and without a gap, across the two files.
    std::vector<int> kept;
    // The moved file holds the older calls, so it is read first; args[1] is the call number.
    for (const auto* file : {&previous, &current})
        for (const auto& line : *file) kept.push_back(line["args"][1].get<int>());
    EXPECT_EQ(kept.back(), 99);
    for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i], kept[i - 1] + 1);
    // Right after a move the current file may hold a single line, but the moved one is full, which
    // gives this lower bound.
    EXPECT_GE(kept.size(), 17u);
}

}  // namespace
}  // namespace peers::helper
