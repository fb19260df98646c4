#pragma once
// A yes-or-no question to the person at the controlling terminal, asked when an
// authorization needs someone's consent.
#include <string>

namespace platform::service_management {

class AuthorizationPrompt {
public:
    enum class Answer { Allowed, Refused, NobodyToAsk };

    // `terminalPath`: the terminal to ask on, "/dev/tty" for the controlling one.
    explicit AuthorizationPrompt(std::string terminalPath) : terminalPath_(std::move(terminalPath)) {}

    // "y" or "yes" (any case) allows; any other answer, or none, refuses.
    Answer ask(const std::string& question) const;

private:
    std::string terminalPath_;
};

}  // namespace platform::service_management
