#pragma once
// The application bundle: its folders, its Info.plist and its strings resources.
// Implementations supply paths and raw resource bytes; reading them is shared.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::foundation {

class Bundle {
public:
    virtual ~Bundle() = default;

    static std::shared_ptr<Bundle> mainBundle();

    virtual std::string bundlePath() const = 0;
    virtual std::optional<std::string> privateFrameworksPath() const = 0;
    virtual std::optional<std::string> builtInPlugInsPath() const = 0;

    // The Info.plist's value for `key` when it is a string; nothing when the
    // Info.plist cannot be read, the key is missing or the value is not a string.
    std::optional<std::string> infoString(const std::string& key) const;
    std::optional<std::string> bundleIdentifier() const { return infoString("CFBundleIdentifier"); }

    // The entry for `key` in the strings table (the default table when none is
    // named); without one, `value` when it is not empty, else `key`.
    std::string localizedString(const std::string& key, const std::string& value,
                                const std::optional<std::string>& table = std::nullopt) const;

protected:
    virtual std::optional<std::string> infoPlistData() const = 0;
    virtual std::optional<std::string> stringsData(const std::string& table) const = 0;

private:
    using Strings = std::optional<std::map<std::string, std::string>>;
    const Strings& info() const;

    mutable std::once_flag infoOnce_;
    mutable Strings info_;
};

}  // namespace platform::foundation
