#pragma once
// Splits a byte stream into lines at '\n', holding at most `maxLength` bytes of a
// line. A longer line is not kept: only its first `headLength` bytes are, the rest
// is skipped up to its newline, and it comes out once, marked too long. Every byte
// other than '\n' (a NUL included) belongs to the line it is in.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::live {

class LineSplitter {
public:
    struct Line {
        std::string text;  // the line without its newline; only its head when too long
        bool tooLong = false;
        friend bool operator==(const Line&, const Line&) = default;
    };

    LineSplitter(std::size_t maxLength, std::size_t headLength);

    // The lines that `bytes` complete, in order.
    std::vector<Line> feed(std::string_view bytes);
    // At the end of the stream: the last line when it had no newline.
    std::optional<Line> finish();

private:
    void take(std::string_view part);
    Line release();

    std::size_t maxLength_;
    std::size_t headLength_;
    std::string pending_;
    std::size_t length_ = 0;  // of the line so far, including what was skipped
};

}  // namespace platform::live
