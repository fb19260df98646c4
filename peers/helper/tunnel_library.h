#pragma once
// A tunnel core library loaded into the helper, with its three entry points (see
// peers/core/tunnel_core.h).
//
// The helper runs as root and the library's path comes from a peer, so only a
// trusted file is loaded (see TrustedFile: owned by root or the helper's own user,
// writable by its owner alone, in folders nobody else may change), and the file
// checked is the very file loaded (it is opened first and loaded through its
// descriptor). Its dynamic symbol table is read before it is loaded, so a library
// that lacks an entry point never has its constructors run. A loaded library
// stays loaded for the life of the process, so that what it keeps (the device
// report) lasts from call to call; loading the same file again gives the same
// library.
//
// Failures, as `access:completion:` reports them (code, name):
//   "E_LOAD",   the path      no library can be loaded from it (missing, not a regular
//                             file, not a shared object of this machine, or not absolute)
//   "E_UNSAFE", the path      the file is owned by another user, writable by group or
//                             others, or in a folder that others may change
//   "E_SYMBOL", entry point   the library lacks TunnelVersion, TunnelProperty or TunnelInit
#include <string>
#include <variant>

namespace peers::helper {

class TunnelLibrary {
public:
    struct Failure {
        std::string code;
        std::string name;
    };

    static std::variant<TunnelLibrary, Failure> load(const std::string& path);

    std::string version() const;
    void init(const std::string& deviceApp, const std::string& deviceName, const std::string& deviceBrand,
              const std::string& deviceModel, const std::string& deviceOsVersion) const;

private:
    using VersionEntry = const char* (*)();
    using PropertyEntry = const char* (*)(const char*);
    using InitEntry = void (*)(const char*, const char*, const char*, const char*, const char*);

    TunnelLibrary(VersionEntry versionEntry, InitEntry initEntry) : version_(versionEntry), init_(initEntry) {}

    VersionEntry version_;
    InitEntry init_;
};

}  // namespace peers::helper
