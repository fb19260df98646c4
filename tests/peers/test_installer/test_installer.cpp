// An installer for the helper's update tests: writes the arguments it was started
// with, one a line, to the file named by VANDREL_TEST_INSTALLER_MARKER, and exits
// with the status in VANDREL_TEST_INSTALLER_STATUS (0 when unset).
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    const char* marker = std::getenv("VANDREL_TEST_INSTALLER_MARKER");
    if (!marker) return 100;
    std::ofstream out(marker);
    for (int i = 0; i < argc; ++i) out << argv[i] << '\n';
    const char* status = std::getenv("VANDREL_TEST_INSTALLER_STATUS");
    return status ? std::atoi(status) : 0;
}
