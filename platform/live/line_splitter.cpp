/*
 * Cuts incoming bytes at newlines, carrying an unfinished line from one feed to the next in
 * pending_ and its full length in length_. release resets both, so each line is measured from
 * zero.
 */
#include "platform/live/line_splitter.h"

#include <algorithm>
#include <utility>

namespace platform::live {

LineSplitter::LineSplitter(std::size_t maxLength, std::size_t headLength)
    : maxLength_(maxLength), headLength_(std::min(headLength, maxLength)) {}

std::vector<LineSplitter::Line> LineSplitter::feed(std::string_view bytes) {
    std::vector<Line> lines;
    for (std::size_t newline; (newline = bytes.find('\n')) != std::string_view::npos;) {
        take(bytes.substr(0, newline));
        lines.push_back(release());
        bytes.remove_prefix(newline + 1);
    }
    take(bytes);
    return lines;
}

std::optional<LineSplitter::Line> LineSplitter::finish() {
    if (length_ == 0) return std::nullopt;
    return release();
}

void LineSplitter::take(std::string_view part) {
    length_ += part.size();
    if (length_ > maxLength_) {
        // Past the limit only the head stays; what was kept beyond it goes at once.
        if (pending_.size() > headLength_) pending_.resize(headLength_);
        // With a limit of 10 and a head of 4, 8 bytes kept plus 3 new make 11: pending_ is cut to
        // 4 and nothing is added. Had 2 been kept and 9 come, 2 more would fill the head.
        pending_.append(part.substr(0, headLength_ - std::min(headLength_, pending_.size())));
    } else {
        pending_.append(part);
    }
}

LineSplitter::Line LineSplitter::release() {
    Line line{std::exchange(pending_, {}), length_ > maxLength_};
    length_ = 0;
    return line;
}

}  // namespace platform::live
