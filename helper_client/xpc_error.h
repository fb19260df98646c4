#pragma once
// The error thrown by the helper client.
#include <exception>
#include <string>

namespace helper_client {

class XPCError : public std::exception {
public:
    enum class Kind { helperInstallation, helperConnection, unknown };

    static XPCError helperInstallation(std::string message) { return XPCError(Kind::helperInstallation, std::move(message)); }
    static XPCError helperConnection(std::string message) { return XPCError(Kind::helperConnection, std::move(message)); }
    static XPCError unknown() { return XPCError(Kind::unknown, {}); }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // "Helper installation error. <message>", "Helper connection error. <message>"
    // or "Unknown error".
    const std::string& localizedDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    XPCError(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
    std::string description_;
};

}  // namespace helper_client
