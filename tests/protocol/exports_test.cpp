/*
 * Examines the built shared library from outside, as a file and as a loaded module. The file is
 * read whole into memory and its ELF section headers are walked to collect the dynamic symbols it
 * defines, which must equal kExports. The same list then drives dlsym lookups on a dlopen handle,
 * and two of the functions are called through the pointers found. The last test runs the checks
 * compiled as C.
 */
#include "mervel.h"

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

// C linkage keeps the name unmangled, so it links with the definition in the C file.
extern "C" int MervelFromC(void);

namespace {

const std::set<std::string> kExports = {
    "BytesInCheckSum",   "CalcAndCheckSum",    "CalcCheckSum",  "ExtractInt16Value",    "ExtractInt32Value",
    "GetDeviceName",     "GetProtocolMessage", "GetVariantDeviceInfo", "TypeCheckSumFind",
};

// A file that cannot be opened yields an empty vector, which the caller has to test for.
std::vector<char> ReadFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

template <typename T>
T At(const std::vector<char>& image, std::uint64_t offset) {
    T value;
    if (offset + sizeof(T) > image.size()) throw std::out_of_range("ELF read past the end");
    // Copied out because an offset into a char buffer need not be aligned for T. T must be
    // trivially copyable.
    std::memcpy(&value, image.data() + offset, sizeof(T));
    return value;
}

struct DynamicSymbol {
    std::string name;
    unsigned type;
    unsigned binding;
};

// Symbols the library defines in its dynamic symbol table (what a loader can
// bind to), read straight from the 64-bit ELF file.
std::vector<DynamicSymbol> DefinedDynamicSymbols(const std::vector<char>& image) {
    const auto header = At<Elf64_Ehdr>(image, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error("not a 64-bit ELF file");
    std::vector<DynamicSymbol> symbols;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        // Steps by the entry size stored in the header, as the ELF format lays the table out.
        const auto section = At<Elf64_Shdr>(image, header.e_shoff + std::uint64_t(i) * header.e_shentsize);
        if (section.sh_type != SHT_DYNSYM) continue;
        // For a SHT_DYNSYM section, sh_link is the index of the section holding its names.
        const auto strings = At<Elf64_Shdr>(image, header.e_shoff + std::uint64_t(section.sh_link) * header.e_shentsize);
        for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
            const auto symbol = At<Elf64_Sym>(image, section.sh_offset + at);
            // Undefined symbols are imports; the table's empty first entry is dropped here too.
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name == 0) continue;
            const std::uint64_t nameAt = strings.sh_offset + symbol.st_name;
            if (nameAt >= image.size()) throw std::out_of_range("symbol name past the end");
            // st_info packs the binding into the high four bits and the type into the low four:
            // 0x12 is STB_GLOBAL with STT_FUNC.
            symbols.push_back({std::string(image.data() + nameAt), unsigned(ELF64_ST_TYPE(symbol.st_info)),
                               unsigned(ELF64_ST_BIND(symbol.st_info))});
        }
    }
    return symbols;
}

TEST(MervelLibrary, ExportsExactlyTheNineFunctions) {
    const std::vector<char> image = ReadFile(MERVEL_LIBRARY_FILE);
    ASSERT_FALSE(image.empty()) << MERVEL_LIBRARY_FILE;
    std::set<std::string> functions;
    for (const DynamicSymbol& symbol : DefinedDynamicSymbols(image)) {
        EXPECT_EQ(symbol.type, unsigned(STT_FUNC)) << symbol.name << " is exported but is not a function";
        EXPECT_EQ(symbol.binding, unsigned(STB_GLOBAL)) << symbol.name;
        functions.insert(symbol.name);
    }
    // Set equality fails on a missing export as well as on an extra one.
    EXPECT_EQ(functions, kExports);
}

TEST(MervelLibrary, CarriesItsSoname) {
    // RTLD_NOW resolves the library's references at once, so an unresolved function fails here and
    // not at a later call.
    void* handle = dlopen(MERVEL_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    dlclose(handle);
    const std::vector<char> image = ReadFile(MERVEL_LIBRARY_FILE);
    const std::string text(image.begin(), image.end());
    // The closing NUL is part of the search, so a longer name such as "libmervel.so.10" does not
    // match.
    EXPECT_NE(text.find(std::string("libmervel.so.1") + '\0'), std::string::npos);
}

// Loaded by name as another program would, each function answers through
// its plain C symbol.
TEST(MervelLibrary, FunctionsResolveByPlainName) {
    void* handle = dlopen(MERVEL_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const std::string& name : kExports) EXPECT_NE(dlsym(handle, name.c_str()), nullptr) << name;

    using CalcCheckSumFn = std::uint16_t (*)(const void*, std::int32_t, TCheckSumType);
    // dlsym returns an untyped pointer, so the compiler cannot check this signature against the
    // header; the two must be kept in step by hand.
    auto calc = reinterpret_cast<CalcCheckSumFn>(dlsym(handle, "CalcCheckSum"));
    ASSERT_NE(calc, nullptr);
    const char digits[] = "123456789";
    EXPECT_EQ(calc(digits, 9, csCRC16Modbus), 0x4B37);

    using GetProtocolMessageFn = const char* (*)(TProtocolResult);
    auto message = reinterpret_cast<GetProtocolMessageFn>(dlsym(handle, "GetProtocolMessage"));
    ASSERT_NE(message, nullptr);
    // Compared before dlclose, since the returned text may lie in the library's own memory.
    EXPECT_STREQ(message(prOk), "");
    dlclose(handle);
}

TEST(MervelLibrary, HeaderServesCCallers) { EXPECT_EQ(MervelFromC(), 0); }

}  // namespace
