#pragma once
// An error value: domain, code and an optional localized description (the only
// user info this host ever sets).
#include <cstdint>
#include <optional>
#include <string>

namespace platform::foundation {

class Error {
public:
    Error(std::string domain, std::int64_t code, std::optional<std::string> localizedDescription = std::nullopt)
        : domain_(std::move(domain)), code_(code), localizedDescription_(std::move(localizedDescription)) {}

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    bool hasUserInfo() const { return localizedDescription_.has_value(); }

    // The description given, or the generic sentence built from domain and code.
    std::string localizedDescription() const;
    // `Error Domain=<domain> Code=<code> "(null)"` without user info.
    std::string description() const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string domain_;
    std::int64_t code_;
    std::optional<std::string> localizedDescription_;
};

}  // namespace platform::foundation
