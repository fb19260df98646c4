#include "peers/helper/tunnel_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

#include "platform/live/io/file_descriptor.h"

namespace peers::helper {
namespace {

constexpr const char* kLoadFailed = "E_LOAD";
constexpr const char* kUnsafe = "E_UNSAFE";
constexpr const char* kMissingSymbol = "E_SYMBOL";

using platform::live::FileDescriptor;

bool trusted(const struct stat& file) {
    const bool ownerTrusted = file.st_uid == 0 || file.st_uid == ::geteuid();
    return ownerTrusted && (file.st_mode & S_IWOTH) == 0;
}

// Every library loaded, by the identity of its file. The loader knows each one by
// the name "/proc/self/fd/<n>" it was loaded under and would hand it out again for
// that name, so the descriptor <n> stays open as long as the library stays loaded
// (for good): no other file can come to have that name, and no other file can
// take the inode it holds.
class LoadedLibraries {
public:
    // The library of the file open at `fd` (taken over), or nothing.
    void* load(int fd, const struct stat& file) {
        FileDescriptor owned(fd);
        std::lock_guard lock(mutex_);
        const Identity identity{file.st_dev, file.st_ino};
        if (auto it = loaded_.find(identity); it != loaded_.end()) return it->second;
        const auto name = "/proc/self/fd/" + std::to_string(owned.get());
        void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) {
            loaded_.emplace(identity, handle);
            owned.release();
        }
        return handle;
    }

private:
    using Identity = std::pair<dev_t, ino_t>;
    std::mutex mutex_;
    std::map<Identity, void*> loaded_;
};

LoadedLibraries& loadedLibraries() {
    static auto* libraries = new LoadedLibraries();  // never destroyed: libraries stay loaded
    return *libraries;
}

template <typename Entry>
Entry resolve(void* handle, const char* name) {
    return reinterpret_cast<Entry>(::dlsym(handle, name));
}

}  // namespace

std::variant<TunnelLibrary, TunnelLibrary::Failure> TunnelLibrary::load(const std::string& path) {
    if (path.empty() || path.front() != '/') return Failure{kLoadFailed, path};
    // O_NONBLOCK: a FIFO put at the path must not hold the helper.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return Failure{kLoadFailed, path};
    struct stat file {};
    if (::fstat(fd.get(), &file) != 0 || !S_ISREG(file.st_mode)) return Failure{kLoadFailed, path};
    if (!trusted(file)) return Failure{kUnsafe, path};

    // Loaded through the descriptor: the file checked is the file loaded.
    void* handle = loadedLibraries().load(fd.release(), file);
    if (!handle) return Failure{kLoadFailed, path};
    auto versionEntry = resolve<VersionEntry>(handle, "TunnelVersion");
    auto propertyEntry = resolve<PropertyEntry>(handle, "TunnelProperty");
    auto initEntry = resolve<InitEntry>(handle, "TunnelInit");
    const char* missing = !versionEntry    ? "TunnelVersion"
                          : !propertyEntry ? "TunnelProperty"
                          : !initEntry     ? "TunnelInit"
                                           : nullptr;
    if (missing) return Failure{kMissingSymbol, missing};
    return TunnelLibrary(versionEntry, initEntry);
}

std::string TunnelLibrary::version() const {
    const char* value = version_();
    return value ? value : "";
}

void TunnelLibrary::init(const std::string& deviceApp, const std::string& deviceName, const std::string& deviceBrand,
                         const std::string& deviceModel, const std::string& deviceOsVersion) const {
    init_(deviceApp.c_str(), deviceName.c_str(), deviceBrand.c_str(), deviceModel.c_str(), deviceOsVersion.c_str());
}

}  // namespace peers::helper
