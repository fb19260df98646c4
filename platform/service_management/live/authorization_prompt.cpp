#include "platform/service_management/live/authorization_prompt.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace platform::service_management {
namespace {
constexpr std::size_t kLongestAnswer = 64;
}  // namespace

AuthorizationPrompt::Answer AuthorizationPrompt::ask(const std::string& question) const {
    // Without a controlling terminal there is nobody to ask.
    const int terminal = ::open(terminalPath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return Answer::NobodyToAsk;

    for (std::size_t written = 0; written < question.size();) {
        const auto n = ::write(terminal, question.data() + written, question.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(terminal);
            return Answer::NobodyToAsk;
        }
        written += static_cast<std::size_t>(n);
    }

    std::string answer;
    char c = 0;
    for (;;) {
        const auto n = ::read(terminal, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        if (answer.size() < kLongestAnswer) answer.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    ::close(terminal);

    auto isSpace = [](unsigned char ch) { return std::isspace(ch) != 0; };
    answer.erase(answer.begin(), std::find_if_not(answer.begin(), answer.end(), isSpace));
    answer.erase(std::find_if_not(answer.rbegin(), answer.rend(), isSpace).base(), answer.end());
    return answer == "y" || answer == "yes" ? Answer::Allowed : Answer::Refused;
}

}  // namespace platform::service_management
