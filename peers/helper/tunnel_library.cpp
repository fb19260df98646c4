#include "peers/helper/tunnel_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <array>
#include <map>
#include <mutex>
#include <utility>

#include "peers/helper/dynamic_symbols.h"
#include "peers/helper/trusted_file.h"
#include "platform/live/io/file_descriptor.h"

namespace peers::helper {
namespace {

constexpr const char* kLoadFailed = "E_LOAD";
constexpr const char* kUnsafe = "E_UNSAFE";
constexpr const char* kMissingSymbol = "E_SYMBOL";
// In the order a missing one is reported.
constexpr std::array<const char*, 3> kEntryPoints{"TunnelVersion", "TunnelProperty", "TunnelInit"};

using platform::live::FileDescriptor;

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
    auto file = TrustedFile::open(path);
    if (file.outcome() == TrustedFile::Outcome::Unreadable) return Failure{kLoadFailed, path};
    if (file.outcome() == TrustedFile::Outcome::Unsafe) return Failure{kUnsafe, path};

    // Checked before loading: loading runs the library's constructors.
    const auto defined = DynamicSymbols::defined(file.descriptor(), {kEntryPoints.begin(), kEntryPoints.end()});
    if (!defined) return Failure{kLoadFailed, path};
    for (const char* entryPoint : kEntryPoints)
        if (!defined->count(entryPoint)) return Failure{kMissingSymbol, entryPoint};

    // Loaded through the descriptor: the file checked is the file loaded.
    const auto status = file.status();
    void* handle = loadedLibraries().load(file.release().release(), status);
    if (!handle) return Failure{kLoadFailed, path};
    // The loader's view, should it differ from the table read.
    for (const char* entryPoint : kEntryPoints)
        if (!::dlsym(handle, entryPoint)) return Failure{kMissingSymbol, entryPoint};
    auto versionEntry = resolve<VersionEntry>(handle, kEntryPoints[0]);
    auto initEntry = resolve<InitEntry>(handle, kEntryPoints[2]);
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
