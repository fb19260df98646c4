#pragma once
// Foundation in memory: a bundle whose folders and resources a test sets, a file
// system that is a set of paths, and standard output and the system log recorded
// as lines.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/foundation.h"

namespace platform::foundation {

class SimulatedBundle : public Bundle {
public:
    std::string bundlePath() const override;
    std::optional<std::string> privateFrameworksPath() const override;
    std::optional<std::string> builtInPlugInsPath() const override;

    void setBundlePath(std::string path);
    void setPrivateFrameworksPath(std::optional<std::string> path);
    void setBuiltInPlugInsPath(std::optional<std::string> path);
    // Raw Info.plist bytes (XML or binary); nothing means the file is missing.
    // Set before the first read: the Info.plist is read once.
    void setInfoPlist(std::optional<std::string> data);
    // Convenience: an XML Info.plist holding these string entries.
    void setInfoStrings(const std::map<std::string, std::string>& entries);
    void setStringsTable(const std::string& table, std::optional<std::string> data);

protected:
    std::optional<std::string> infoPlistData() const override;
    std::optional<std::string> stringsData(const std::string& table) const override;

private:
    mutable std::mutex mutex_;
    std::string bundlePath_ = "/Applications/Vandrel.app";
    std::optional<std::string> privateFrameworks_ = "/Applications/Vandrel.app/Contents/Frameworks";
    std::optional<std::string> plugIns_ = "/Applications/Vandrel.app/Contents/PlugIns";
    std::optional<std::string> infoPlist_;
    std::map<std::string, std::string> strings_;
};

// An XML property list with a dictionary of string entries.
std::string xmlPlistOfStrings(const std::map<std::string, std::string>& entries);

class SimulatedFoundation : public Runtime {
public:
    SimulatedFoundation();

    std::shared_ptr<Bundle> mainBundle() override { return bundle_; }
    bool fileExistsAtPath(const std::string& path) override;
    std::int32_t processIdentifier() override;
    void systemLog(const std::string& line) override;
    void printLine(const std::string& line) override;
    void printErrorLine(const std::string& line) override;
    NotificationCenter& notificationCenter() override { return center_; }
    std::optional<std::string> pendingDynamicLoaderError() override;

    SimulatedBundle& bundle() { return *bundle_; }
    // Files and folders alike: a path that was added exists.
    void addPath(const std::string& path);
    void removePath(const std::string& path);
    void setProcessIdentifier(std::int32_t pid);
    // A loader error left pending for the next reader.
    void setPendingDynamicLoaderError(std::optional<std::string> message);

    std::vector<std::string> standardOutput() const;
    std::vector<std::string> standardError() const;
    std::vector<std::string> logLines() const;
    void clearOutput();

private:
    std::shared_ptr<SimulatedBundle> bundle_;
    NotificationCenter center_;
    mutable std::mutex mutex_;
    std::set<std::string> paths_;
    std::int32_t pid_ = 4242;
    std::optional<std::string> loaderError_;
    std::vector<std::string> stdout_;
    std::vector<std::string> stderr_;
    std::vector<std::string> log_;
};

}  // namespace platform::foundation
