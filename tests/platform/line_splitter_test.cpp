// The console's lines: a line over the limit is one too-long line however it
// arrives, and nothing of it is taken for a line of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/live/line_splitter.h"

namespace {

using platform::live::LineSplitter;
using Line = LineSplitter::Line;

// Feeds `input` in pieces of `piece` bytes, then ends the stream.
std::vector<Line> split(const std::string& input, std::size_t piece, std::size_t maxLength = 10,
                        std::size_t headLength = 4) {
    LineSplitter splitter(maxLength, headLength);
    std::vector<Line> lines;
    for (std::size_t at = 0; at < input.size(); at += piece)
        for (auto& line : splitter.feed(std::string_view(input).substr(at, piece))) lines.push_back(std::move(line));
    if (auto last = splitter.finish()) lines.push_back(std::move(*last));
    return lines;
}

TEST(LineSplitter, SplitsAtNewlinesOnlyAndCutsOverlongLinesToTheirHead) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<Line> lines;
    };
    const std::vector<Case> cases = {
        {"lines", "a\n\nbc\n", {{"a"}, {""}, {"bc"}}},
        {"a last line without newline", "a\nbc", {{"a"}, {"bc"}}},
        {"exactly the limit", "0123456789\n", {{"0123456789"}}},
        {"one byte over", "0123456789x\nnext\n", {{"0123", true}, {"next"}}},
        // Its tail is no line of its own, however long the line runs on.
        {"far over, then a line", std::string(100, 'x') + "{\"id\":1}\nnext\n", {{"xxxx", true}, {"next"}}},
        {"over at the end of the stream", std::string(25, 'y'), {{"yyyy", true}}},
        {"a NUL byte is part of its line", std::string("ab\0cd\nef", 8), {{std::string("ab\0cd", 5)}, {"ef"}}},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, c.input.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            EXPECT_EQ(split(c.input, piece), c.lines);
        }
    }
}

}  // namespace
