// The baseline of the start and memory rows: a program that links the libraries
// of the program it stands beside (see bench/CMakeLists.txt) and runs none of its
// code. `--exit` ends it at once; otherwise it waits for the end of its input.
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--exit") == 0) return 0;
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
