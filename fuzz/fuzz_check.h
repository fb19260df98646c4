#pragma once
// What every fuzz target shares: the entry point libFuzzer calls, and a check that
// stops the run where a property fails (a crash is what the fuzzer and the corpus
// replay both report, with the input that caused it).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

#define VANDREL_FUZZ_CHECK(condition)                                                                        \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);           \
            __builtin_trap();                                                                                \
        }                                                                                                    \
    } while (false)

namespace fuzz {

inline std::span<const std::uint8_t> bytesOf(const std::uint8_t* data, std::size_t size) { return {data, size}; }
inline std::string_view textOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
