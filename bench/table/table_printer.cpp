/*
 * Writes the benchmark report as a pipe-separated table: a line on the machine, then the rows,
 * then their notes. The machine line is gathered from /proc and system calls at the moment of
 * printing, so it must be printed before the measuring to show the load the run started under.
 * Rows come out in the order given, with each verdict taken from the row itself.
 */
#include "bench/table/table_printer.h"

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace bench {
namespace {

// The first "model name" entry stands for the whole machine; the offset of 2 skips the colon and
// the space after it.
std::string processorName() {
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown processor";
}

std::string allowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 asks about the calling thread, so a pinning inherited from the launcher shows up here.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return "?";
    std::string cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) {
            if (!cores.empty()) cores += ',';
            cores += std::to_string(cpu);
        }
    return cores;
}

// The three averages stay text, so they print exactly as the kernel wrote them.
std::string loadAverage() {
    std::ifstream load("/proc/loadavg");
    std::string one, five, fifteen;
    load >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string figure(double value) {
    char text[32];
    // Keeps about three significant digits: 123.4 gives "123", 12.34 gives "12.3" and 1.234 gives
    // "1.23". The choice is made before rounding, so 9.999 prints as "10.00".
    std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : "%.2f", value);
    return text;
}

}  // namespace

void TablePrinter::printMachine(std::FILE* out, int rounds) {
    // Zeroed first, so the release prints as an empty string if uname fails.
    utsname names{};
    ::uname(&names);
    std::fprintf(out, "machine: %s, %ld cores online, pinned to cores %s, Linux %s, load %s; %d rounds\n",
                 processorName().c_str(), ::sysconf(_SC_NPROCESSORS_ONLN), allowedCores().c_str(), names.release,
                 loadAverage().c_str(), rounds);
}

void TablePrinter::printRows(std::FILE* out, const std::vector<Row>& rows) {
    std::fprintf(out, "\n| %-36s | %-30s | %-17s | %-17s | %-6s | %-6s | %-24s | %-6s |\n", "row", "against",
                 "measured med/p99", "baseline med/p99", "med", "p99", "goal", "result");
    // Each run of dashes is two longer than its column's width, to cover the space on either side
    // of the cell: 36 gives 38.
    std::fprintf(out, "|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(38, '-').c_str(), std::string(32, '-').c_str(),
                 std::string(19, '-').c_str(), std::string(19, '-').c_str(), std::string(8, '-').c_str(),
                 std::string(8, '-').c_str(), std::string(26, '-').c_str(), std::string(8, '-').c_str());
    for (const auto& row : rows) {
        const bool hasBaseline = row.baseline.size() != 0;
        // A ratio to nothing says nothing (an idle baseline that never woke).
        const bool hasRatio = hasBaseline && row.baseline.median() > 0;
        const auto measured = figure(row.measured.median()) + "/" + figure(row.measured.p99()) + " " + row.unit;
        const auto baseline =
            hasBaseline ? figure(row.baseline.median()) + "/" + figure(row.baseline.p99()) + " " + row.unit : "-";
        const auto medianRatio = hasRatio ? figure(row.medianRatio()) : "-";
        const auto p99Ratio = hasRatio ? figure(row.p99Ratio()) : "-";
        const auto met = row.met();
        // The empty case is tested first because met() also returns nothing for it; after that,
        // nothing can only mean a row without a goal.
        const char* result = row.measured.size() == 0 ? "no data" : !met ? "report" : *met ? "pass" : "FAIL";
        std::fprintf(out, "| %-36s | %-30s | %-17s | %-17s | %-6s | %-6s | %-24s | %-6s |\n", row.name.c_str(),
                     row.against.c_str(), measured.c_str(), baseline.c_str(), medianRatio.c_str(), p99Ratio.c_str(),
                     row.goal.text().c_str(), result);
    }
    bool first = true;
    for (const auto& row : rows) {
        // Notes follow the whole table, since a line between rows would break it; the blank line
        // before them appears only if there is a note.
        if (row.note.empty()) continue;
        if (first) std::fprintf(out, "\n");
        first = false;
        std::fprintf(out, "- %s: %s\n", row.name.c_str(), row.note.c_str());
    }
}

}  // namespace bench
