// An installer for the helper's update tests. The helper starts it with a clean
// environment, so it takes its instructions from the system root it is given
// (VANDREL_SYSTEM_ROOT), which the test owns: it writes how it was started, as
// {"arguments": [...], "environment": ["NAME=value", ...]}, to
// <root>/tmp/installer-marker, and exits with the number in
// <root>/tmp/installer-status (0 when there is none).
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
    const char* root = std::getenv("VANDREL_SYSTEM_ROOT");
    if (!root) return 100;
    nlohmann::json started{{"arguments", nlohmann::json::array()}, {"environment", nlohmann::json::array()}};
    for (int i = 0; i < argc; ++i) started["arguments"].push_back(argv[i]);
    for (char** entry = environ; entry && *entry; ++entry) started["environment"].push_back(*entry);
    std::ofstream(std::string(root) + "/tmp/installer-marker") << started.dump();
    int status = 0;
    std::ifstream(std::string(root) + "/tmp/installer-status") >> status;
    return status;
}
