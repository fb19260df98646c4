/*
 * Keeps the whole foundation in memory, so that a test sets what the code under test will read and
 * inspects what it wrote. The bundle and the foundation each guard their own state with their own
 * mutex, and getters return copies taken under it. Info.plist entries given as a map are first
 * turned into XML, so they pass through the same property list reader as raw bytes do.
 */
#include "platform/foundation/simulated/simulated_foundation.h"

#include <utility>

namespace platform::foundation {

std::string SimulatedBundle::bundlePath() const {
    std::lock_guard lock(mutex_);
    return bundlePath_;
}
std::optional<std::string> SimulatedBundle::privateFrameworksPath() const {
    std::lock_guard lock(mutex_);
    return privateFrameworks_;
}
std::optional<std::string> SimulatedBundle::builtInPlugInsPath() const {
    std::lock_guard lock(mutex_);
    return plugIns_;
}
void SimulatedBundle::setBundlePath(std::string path) {
    std::lock_guard lock(mutex_);
    bundlePath_ = std::move(path);
}
void SimulatedBundle::setPrivateFrameworksPath(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    privateFrameworks_ = std::move(path);
}
void SimulatedBundle::setBuiltInPlugInsPath(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    plugIns_ = std::move(path);
}
void SimulatedBundle::setInfoPlist(std::optional<std::string> data) {
    std::lock_guard lock(mutex_);
    infoPlist_ = std::move(data);
}
void SimulatedBundle::setInfoStrings(const std::map<std::string, std::string>& entries) {
    // Takes no lock here: setInfoPlist locks mutex_ itself, and a std::mutex can't be locked twice
    // by one thread.
    setInfoPlist(xmlPlistOfStrings(entries));
}
void SimulatedBundle::setStringsTable(const std::string& table, std::optional<std::string> data) {
    std::lock_guard lock(mutex_);
    // Passing nothing removes the table, and removing an unknown one does nothing. Since tables
    // are read on each lookup, the change shows at the next localizedString call.
    if (data) strings_[table] = std::move(*data);
    else strings_.erase(table);
}
std::optional<std::string> SimulatedBundle::infoPlistData() const {
    std::lock_guard lock(mutex_);
    // Holds nothing until a setter has run, in which case infoString finds no value for any key.
    return infoPlist_;
}
std::optional<std::string> SimulatedBundle::stringsData(const std::string& table) const {
    std::lock_guard lock(mutex_);
    if (auto it = strings_.find(table); it != strings_.end()) return it->second;
    return std::nullopt;
}

namespace {
// Works one character at a time, so the "&" of an inserted entity isn't escaped again: "a<b&c"
// becomes "a&lt;b&amp;c". Quotes can stay as they are because the text is placed between tags, not
// in attributes.
std::string xmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}
}  // namespace

std::string xmlPlistOfStrings(const std::map<std::string, std::string>& entries) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n";
    // The map iterates in key order, so equal entries give identical bytes. An empty map gives an
    // empty dictionary, which is still a readable list.
    for (const auto& [k, v] : entries)
        out += "\t<key>" + xmlEscape(k) + "</key>\n\t<string>" + xmlEscape(v) + "</string>\n";
    return out + "</dict>\n</plist>\n";
}

SimulatedFoundation::SimulatedFoundation() : bundle_(std::make_shared<SimulatedBundle>()) {}

bool SimulatedFoundation::fileExistsAtPath(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Compares whole strings: adding "/a/b" doesn't make "/a" or "/a/b/" exist.
    return paths_.count(path) != 0;
}
std::int32_t SimulatedFoundation::processIdentifier() {
    std::lock_guard lock(mutex_);
    return pid_;
}
void SimulatedFoundation::systemLog(const std::string& line) {
    std::lock_guard lock(mutex_);
    // Each call adds one element, even when the text itself contains a newline.
    log_.push_back(line);
}
void SimulatedFoundation::printLine(const std::string& line) {
    std::lock_guard lock(mutex_);
    stdout_.push_back(line);
}
void SimulatedFoundation::printErrorLine(const std::string& line) {
    std::lock_guard lock(mutex_);
    stderr_.push_back(line);
}
void SimulatedFoundation::addPath(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Paths form a set, so one removePath undoes any number of adds of the same path.
    paths_.insert(path);
}
void SimulatedFoundation::removePath(const std::string& path) {
    std::lock_guard lock(mutex_);
    paths_.erase(path);
}
void SimulatedFoundation::setProcessIdentifier(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    pid_ = pid;
}
std::optional<std::string> SimulatedFoundation::pendingDynamicLoaderError() {
    std::lock_guard lock(mutex_);
    // Reads and clears in one step under the lock, so a pending message is handed to a single
    // reader.
    return std::exchange(loaderError_, std::nullopt);
}
void SimulatedFoundation::setPendingDynamicLoaderError(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    loaderError_ = std::move(message);
}
std::vector<std::string> SimulatedFoundation::standardOutput() const {
    std::lock_guard lock(mutex_);
    // The copy lets a test walk the lines while other threads go on printing.
    return stdout_;
}
std::vector<std::string> SimulatedFoundation::standardError() const {
    std::lock_guard lock(mutex_);
    return stderr_;
}
std::vector<std::string> SimulatedFoundation::logLines() const {
    std::lock_guard lock(mutex_);
    return log_;
}
// Clears the three recordings together; paths, process id and a pending loader error stay as set.
void SimulatedFoundation::clearOutput() {
    std::lock_guard lock(mutex_);
    stdout_.clear();
    stderr_.clear();
    log_.clear();
}

}  // namespace platform::foundation
