/*
 * Keeps the configurations in one JSON document and converts its entries to and from
 * `StoredConfiguration`. A load parses the file and picks out the usable entries without locking.
 * A save makes the folder, takes the lock, reads the document again, changes one entry and swaps
 * in the new file, in that order. Failures of these steps come back as read-write errors, with the
 * system's reason where there is one.
 */
#include "platform/network_extension/live/preferences_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/posix_io.h"
#include "platform/live/system_root.h"
#include "platform/network_extension/live/vpn_error.h"

namespace platform::network_extension {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kConfigurations = "configurations";
constexpr const char* kIdentifier = "identifier";
constexpr const char* kEnabled = "enabled";
constexpr const char* kDescription = "localizedDescription";
constexpr const char* kProtocol = "protocol";
constexpr const char* kServerAddress = "serverAddress";
constexpr const char* kDisconnectOnSleep = "disconnectOnSleep";

foundation::Error readWriteFailed(const std::string& what) {
    return vpnError(VPNErrorCode::ConfigurationReadWriteFailed, what);
}

std::string systemError(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// A member that is missing or of another type counts as unset.
std::optional<std::string> stringMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}
bool booleanMember(const json& object, const char* key) {
    auto it = object.find(key);
    // The type is checked before `get`, which throws on a mismatch; a text such as "true"
    // therefore reads as false.
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Returns nothing for an entry that is not an object or whose identifier is missing, empty or not
// a string. Other members with a wrong type fall back to unset and do not cost the entry.
std::optional<StoredConfiguration> fromJson(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    StoredConfiguration c;
    auto identifier = stringMember(entry, kIdentifier);
    if (!identifier || identifier->empty()) return std::nullopt;
    c.identifier = std::move(*identifier);
    c.enabled = booleanMember(entry, kEnabled);
    c.localizedDescription = stringMember(entry, kDescription);
    auto protocol = entry.find(kProtocol);
    // A null `protocol` is found but is no object, so it counts as none, which is also how
    // `toJson` writes a configuration without one.
    c.hasProtocol = protocol != entry.end() && protocol->is_object();
    if (c.hasProtocol) {
        c.serverAddress = stringMember(*protocol, kServerAddress);
        c.disconnectOnSleep = booleanMember(*protocol, kDisconnectOnSleep);
    }
    return c;
}

// Unset becomes an explicit null rather than a missing member, so that merging it into an existing
// entry overwrites the old text.
json optionalString(const std::optional<std::string>& value) { return value ? json(*value) : json(); }

json toJson(const StoredConfiguration& c) {
    // A default-constructed value is JSON null and stays so without a protocol.
    json protocol;
    if (c.hasProtocol)
        protocol = {{kServerAddress, optionalString(c.serverAddress)}, {kDisconnectOnSleep, c.disconnectOnSleep}};
    return {{kIdentifier, c.identifier},
            {kEnabled, c.enabled},
            {kDescription, optionalString(c.localizedDescription)},
            {kProtocol, std::move(protocol)}};
}

// The store's document: an empty one when there is no file yet.
std::variant<json, foundation::Error> readDocument(const std::string& path) {
    const live::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // Just a missing file counts as an empty store. Any other failure, such as a denied
        // permission, is an error, so that a save does not replace contents it could not read.
        if (errno == ENOENT) return json{{kConfigurations, json::array()}};
        return readWriteFailed(systemError("cannot read " + path, errno));
    }
    std::string text;
    const auto read = live::readToEnd(fd.get(), text);
    if (!read.complete()) return readWriteFailed(systemError("cannot read " + path, read.error));
    // With exceptions off, malformed text gives a discarded value, which the next check catches.
    // `contains` is tested before `[]` because `[]` would insert the missing member.
    json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object() || !document.contains(kConfigurations) ||
        !document[kConfigurations].is_array())
        return readWriteFailed(path + " is not a store of VPN configurations");
    return document;
}

// Replaces the file at `path` with `text` so that readers see the old or the new
// file whole, and so that the new one survives a crash once this returns.
std::optional<foundation::Error> replaceAtomically(const std::string& path, const std::string& text) {
    const fs::path target(path);
    // The temporary file sits in the target's folder because a rename is atomic only within one
    // file system. For `/a/b.json` the template is `/a/.b.json.XXXXXX`, and `mkostemp` replaces
    // the six X in place, so `temporary` then holds the real name.
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    live::FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return readWriteFailed(systemError("cannot write beside " + path, errno));
    // `mkostemp` creates the file for its owner alone, so the mode is widened to let other users
    // read the store. The flush comes before the rename: otherwise a crash could leave the final
    // name on a file whose contents never reached the disk.
    bool ok = ::fchmod(fd.get(), 0644) == 0 && live::writeAll(fd.get(), text).complete() && ::fsync(fd.get()) == 0;
    // Kept at once, since the close and the unlink below can change `errno`.
    int failure = ok ? 0 : errno;
    // The close runs in either case, but its failure counts just when nothing failed before, so
    // the first reason is the one reported.
    if (!fd.close() && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return readWriteFailed(systemError("cannot write " + path, failure));
    }
    // The rename itself is durable once the folder is flushed.
    const live::FileDescriptor folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.get());
    return std::nullopt;
}

// An exclusive lock on the lock file beside the store, held for the object's life.
class StoreLock {
public:
    // Does not throw when locking fails: the caller must check `error` before relying on the lock.
    // The lock file stays in place after use; if it were removed, two processes could each lock a
    // different file of the same name.
    explicit StoreLock(const std::string& storePath) {
        fd_.reset(::open((storePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (!fd_) {
            error_ = errno;
            return;
        }
        // Waits until the present holder lets go, and starts again if a signal interrupts the
        // wait. The lock belongs to this opening of the file, so two `StoreLock` objects in one
        // process exclude each other as well.
        if (live::retryOnInterrupt([&] { return ::flock(fd_.get(), LOCK_EX); }) != 0) {
            error_ = errno;
            fd_.reset();
        }
    }

    // The errno of a failure to lock, or 0.
    int error() const { return error_; }

private:
    live::FileDescriptor fd_;  // closing it releases the lock
    int error_ = 0;
};

}  // namespace

std::string PreferencesStore::defaultPath() {
    return live::systemPath("/Library/Preferences/com.vandrel.vpn-configurations.json");
}

PreferencesStore::PreferencesStore(std::string path) : path_(std::move(path)) {}

PreferencesStore::Loaded PreferencesStore::load() const {
    // No lock: a save replaces the file in one rename, so a read sees it whole.
    auto document = readDocument(path_);
    if (auto* error = std::get_if<foundation::Error>(&document)) return {{}, std::move(*error)};
    Loaded loaded;
    for (const auto& entry : std::get<json>(document)[kConfigurations]) {
        // An unusable entry is left out of the result and does not fail the load.
        if (auto configuration = fromJson(entry)) loaded.configurations.push_back(std::move(*configuration));
    }
    return loaded;
}

std::optional<foundation::Error> PreferencesStore::save(const StoredConfiguration& configuration) const {
    std::error_code made;
    // Must come before the lock, whose file lies in the same folder. A folder that exists already
    // is no error.
    fs::create_directories(fs::path(path_).parent_path(), made);
    if (made) return readWriteFailed("cannot make the folder of " + path_ + ": " + made.message());
    const StoreLock lock(path_);
    if (lock.error()) return readWriteFailed(systemError("cannot lock " + path_, lock.error()));

    // Read under the lock, not before it. Otherwise two processes could both read the old
    // document, each add an entry, and the later rename would drop the earlier one's.
    auto read = readDocument(path_);
    if (auto* error = std::get_if<foundation::Error>(&read)) return std::move(*error);
    json document = std::move(std::get<json>(read));
    json& entries = document[kConfigurations];
    const json saved = toJson(configuration);
    bool replaced = false;
    for (auto& entry : entries) {
        if (entry.is_object() && stringMember(entry, kIdentifier) == configuration.identifier) {
            // Merges the top-level members: those that `toJson` does not write stay, while
            // `protocol` is replaced as a whole. Just the first entry with the identifier is
            // changed.
            entry.update(saved);
            replaced = true;
            break;
        }
    }
    if (!replaced) entries.push_back(saved);
    // Texts from the file need not be valid UTF-8; replace what is not rather than fail.
    return replaceAtomically(path_, document.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

}  // namespace platform::network_extension
