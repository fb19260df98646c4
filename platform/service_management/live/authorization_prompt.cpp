/*
 * Opens the terminal, writes the question and reduces one typed line to an answer. Failing to open
 * or write counts as nobody to ask, whereas a failed read or an end of input just ends the line
 * and usually means refusal.
 */
#include "platform/service_management/live/authorization_prompt.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>

#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/posix_io.h"

namespace platform::service_management {
namespace {
constexpr std::size_t kLongestAnswer = 64;
}  // namespace

AuthorizationPrompt::Answer AuthorizationPrompt::ask(const std::string& question) const {
    // Without a controlling terminal there is nobody to ask.
    const live::FileDescriptor terminal(::open(terminalPath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!terminal) return Answer::NobodyToAsk;
    if (!live::writeAll(terminal.get(), question).complete()) return Answer::NobodyToAsk;

    std::string answer;
    char c = 0;
    // Reads one byte at a time to stop exactly at the newline. Characters past the 64th are read
    // but dropped, so a long line is still consumed whole.
    while (live::readSome(terminal.get(), &c, 1) > 0 && c != '\n')
        if (answer.size() < kLongestAnswer) answer.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));

    auto isSpace = [](unsigned char ch) { return std::isspace(ch) != 0; };
    answer.erase(answer.begin(), std::find_if_not(answer.begin(), answer.end(), isSpace));
    // Trimmed and lowered, " YES " becomes "yes" and allows.
    answer.erase(std::find_if_not(answer.rbegin(), answer.rend(), isSpace).base(), answer.end());
    return answer == "y" || answer == "yes" ? Answer::Allowed : Answer::Refused;
}

}  // namespace platform::service_management
