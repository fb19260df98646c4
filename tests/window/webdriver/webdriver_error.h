#pragma once
// A command the WebDriver refused, with its own words: the command, the W3C error
// code ("no such element", "session not created", ...) and the driver's message.
#include <stdexcept>
#include <string>

namespace window_test {

class WebDriverError : public std::runtime_error {
public:
    WebDriverError(const std::string& command, std::string code, std::string message)
        : std::runtime_error(command + ": " + code + (message.empty() ? "" : ": " + message)),
          code_(std::move(code)),
          message_(std::move(message)) {}

    const std::string& code() const { return code_; }
    const std::string& message() const { return message_; }

private:
    std::string code_;
    std::string message_;
};

}  // namespace window_test
