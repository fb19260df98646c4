#pragma once
// The functions a shared object exports, read from its dynamic symbol table
// without loading it: loading runs the object's constructors, so a file is
// loaded only once it is known to offer what the helper will call.
#include <optional>
#include <set>
#include <string>

namespace peers::helper {

class DynamicSymbols {
public:
    // Which of `wanted` the ELF shared object open at `fd` defines as functions;
    // nothing when the file is not a shared object of this machine's kind.
    static std::optional<std::set<std::string>> defined(int fd, const std::set<std::string>& wanted);
};

}  // namespace peers::helper
