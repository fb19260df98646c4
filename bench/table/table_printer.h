#pragma once
// Prints the rows as one table, with the machine they ran on and the goals.
#include <cstdio>
#include <vector>

#include "bench/table/row.h"

namespace bench {

class TablePrinter {
public:
    // A line naming the machine: processor, cores online, the cores this process
    // may run on, the kernel and the load when it starts.
    static void printMachine(std::FILE* out, int rounds);
    static void printRows(std::FILE* out, const std::vector<Row>& rows);
};

}  // namespace bench
