#pragma once
// The environment of a program the product starts (the launcher, the helper, an
// update installer): a fixed PATH and the product's own settings that program
// reads, named one by one. Never the starter's whole environment: a loader
// variable such as LD_PRELOAD or LD_LIBRARY_PATH would run its code in a
// privileged process.
#include <string>
#include <vector>

namespace platform::live {

class ChildEnvironment {
public:
    static constexpr const char* kPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

    // PATH and VANDREL_SYSTEM_ROOT, the system root as an absolute path (so that
    // the program finds it from any folder); every program of the product reads it.
    ChildEnvironment();

    // Adds or replaces `name`.
    void set(const std::string& name, const std::string& value);

    // "NAME=value" each, for execve and posix_spawn; valid while this object lives
    // unchanged.
    char** entries();

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

}  // namespace platform::live
