// A tunnel core library that lacks TunnelInit, for the helper's access check. Its
// constructor creates the file named by VANDREL_TEST_CONSTRUCTOR_MARKER, so a test
// sees whether it was loaded.
#include <cstdio>
#include <cstdlib>

namespace {
__attribute__((constructor)) void markLoaded() {
    if (const char* marker = std::getenv("VANDREL_TEST_CONSTRUCTOR_MARKER"))
        if (std::FILE* file = std::fopen(marker, "w")) std::fclose(file);
}
}  // namespace

extern "C" const char* TunnelVersion(void) { return "0.0.0"; }
extern "C" const char* TunnelProperty(const char*) { return ""; }
