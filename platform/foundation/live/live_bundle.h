#pragma once
// A bundle on disk in the layout
//   <Name>.app/Contents/{MacOS,Frameworks,PlugIns,Resources,Library/LaunchServices,Info.plist}
// with strings tables at Contents/Resources/<table>.strings. Both the Info.plist and
// the strings tables are property lists, XML or binary.
#include <optional>
#include <string>

#include "platform/foundation/bundle.h"

namespace platform::foundation {

class LiveBundle : public Bundle {
public:
    explicit LiveBundle(std::string bundlePath);

    // The bundle that holds an executable: the folder three levels up when the
    // executable sits in `Contents/MacOS`, else the executable's own folder.
    static std::string bundlePathForExecutable(const std::string& executablePath);

    std::string bundlePath() const override { return path_; }
    std::optional<std::string> privateFrameworksPath() const override;
    std::optional<std::string> builtInPlugInsPath() const override;

protected:
    std::optional<std::string> infoPlistData() const override;
    std::optional<std::string> stringsData(const std::string& table) const override;

private:
    std::string contents(const std::string& relative) const;

    std::string path_;
};

}  // namespace platform::foundation
