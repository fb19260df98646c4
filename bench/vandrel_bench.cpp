// The benchmark table: every row a ratio against a baseline measured in the same
// run, interleaved, over the same rounds. scripts/bench builds the release preset
// and runs this pinned to fixed cores.
//
//   vandrel_bench --bundle=DIR --host-stub=FILE --helper-stub=FILE
//                 [--rounds=N] [--idle-seconds=S] [--rows=round_trip,channel_call,...]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/rows/rows.h"
#include "bench/table/table_printer.h"
#include "platform/live/system_root.h"
#include "platform/xpc/live/service_socket.h"

namespace {

using bench::BenchSettings;
using bench::Row;
using RowsOf = std::vector<Row> (*)(const BenchSettings&);

// In the order of the table.
const std::vector<std::pair<std::string, RowsOf>> kRows = {
    {"round_trip", bench::roundTripRows}, {"channel_call", bench::channelCallRows},
    {"timeouts", bench::timeoutRows},     {"connect", bench::connectRows},
    {"start", bench::startRows},          {"session", bench::sessionRows},
};

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> names;
    std::istringstream text(list);
    for (std::string part; std::getline(text, part, ',');)
        if (!part.empty()) names.push_back(part);
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    BenchSettings settings;
    std::vector<std::string> wanted;
    for (const auto& [name, rows] : kRows) wanted.push_back(name);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        const auto eq = arg.find('=');
        const auto key = arg.substr(0, eq);
        const std::string value(eq == std::string_view::npos ? "" : arg.substr(eq + 1));
        if (key == "--rounds") settings.rounds = std::max(1, std::atoi(value.c_str()));
        else if (key == "--idle-seconds") settings.idleSeconds = std::atof(value.c_str());
        else if (key == "--bundle") settings.bundle = value;
        else if (key == "--host-stub") settings.hostStub = value;
        else if (key == "--helper-stub") settings.helperStub = value;
        else if (key == "--rows") wanted = split(value);
        else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }

    // The live platform of the in-process rows reads its settings from the
    // environment: a system root of its own and this user as the privileged one.
    // The processes the other rows start get the same.
    std::string root = (std::filesystem::temp_directory_path() / "vandrel-bench-XXXXXX").string();
    if (!::mkdtemp(root.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv(platform::live::kSystemRootVariable, root.c_str(), 1);
    ::setenv(platform::live::kPrivilegedUidVariable, std::to_string(::getuid()).c_str(), 1);
    ::setenv("VANDREL_AUTHORIZATION", "allow", 1);
    ::unsetenv(platform::xpc::kListenFdVariable);
    // The host runs headless: no window however the bench was started.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");

    bench::TablePrinter::printMachine(stdout, settings.rounds);
    std::fflush(stdout);
    std::vector<Row> rows;
    int status = 0;
    for (const auto& name : wanted) {
        RowsOf measure = nullptr;
        for (const auto& [known, rowsOf] : kRows)
            if (known == name) measure = rowsOf;
        if (!measure) {
            std::fprintf(stderr, "no row kind %s\n", name.c_str());
            status = 2;
            continue;
        }
        std::fprintf(stderr, "measuring %s...\n", name.c_str());
        try {
            auto measured = measure(settings);
            rows.insert(rows.end(), measured.begin(), measured.end());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s failed: %s\n", name.c_str(), e.what());
            status = 1;
        }
    }
    bench::TablePrinter::printRows(stdout, rows);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}
