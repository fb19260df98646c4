/*
 * Reads the dynamic symbol table through libelf and reports which wanted names are defined there
 * as functions. The file as a whole is judged first, by kind, type, class and machine, and only
 * then are its sections walked. A file that fails those checks gives nullopt, while an unreadable
 * section or symbol is merely skipped, so an empty set means a fitting shared object with no match
 * found.
 */
#include "peers/helper/dynamic_symbols.h"

#include <elf.h>
#include <gelf.h>
#include <libelf.h>

#include <climits>
#include <memory>

namespace peers::helper {
namespace {

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#else
constexpr int kMachine = -1;  // any: the loader judges
#endif
constexpr int kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

struct ElfEnd {
    void operator()(Elf* elf) const { elf_end(elf); }
};

// An undefined symbol is an import, and a local one cannot be looked up from outside, so neither
// counts. st_info packs both values: 0x12 is binding 1 (global) and type 2 (function).
bool isFunction(const GElf_Sym& symbol) {
    const auto type = GELF_ST_TYPE(symbol.st_info);
    const auto binding = GELF_ST_BIND(symbol.st_info);
    return symbol.st_shndx != SHN_UNDEF && (type == STT_FUNC || type == STT_GNU_IFUNC) &&
           (binding == STB_GLOBAL || binding == STB_WEAK);
}

}  // namespace

std::optional<std::set<std::string>> DynamicSymbols::defined(int fd, const std::set<std::string>& wanted) {
    // libelf needs its version set before any other call; the static does this once, even with
    // several threads.
    static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
    if (!ready) return std::nullopt;
    // ELF_C_READ, not a mapping: a file cut short while read must not fault.
    const std::unique_ptr<Elf, ElfEnd> elf(elf_begin(fd, ELF_C_READ, nullptr));
    GElf_Ehdr header{};
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF || !gelf_getehdr(elf.get(), &header)) return std::nullopt;
    if (header.e_type != ET_DYN || gelf_getclass(elf.get()) != kClass ||
        (kMachine >= 0 && header.e_machine != kMachine))
        return std::nullopt;

    std::set<std::string> found;
    for (Elf_Scn* section = elf_nextscn(elf.get(), nullptr); section; section = elf_nextscn(elf.get(), section)) {
        GElf_Shdr sectionHeader{};
        // The entry size is a divisor below, so zero must be skipped here.
        if (!gelf_getshdr(section, &sectionHeader) || sectionHeader.sh_type != SHT_DYNSYM ||
            sectionHeader.sh_entsize == 0)
            continue;
        Elf_Data* data = elf_getdata(section, nullptr);
        if (!data) continue;
        const auto count = sectionHeader.sh_size / sectionHeader.sh_entsize;
        // gelf_getsym takes an int, hence the second bound. A count larger than the data yields
        // null symbols, which are skipped.
        for (std::size_t index = 0; index < count && index <= INT_MAX; ++index) {
            GElf_Sym symbol{};
            if (!gelf_getsym(data, static_cast<int>(index), &symbol) || !isFunction(symbol)) continue;
            // For a dynamic symbol section, sh_link is the index of the string table holding its
            // names.
            const char* name = elf_strptr(elf.get(), sectionHeader.sh_link, symbol.st_name);
            if (name && wanted.count(name)) found.insert(name);
        }
    }
    return found;
}

}  // namespace peers::helper
