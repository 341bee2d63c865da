#pragma once
// What every fuzz target shares: a private temporary folder for the files a
// parser reads, and a check that stops the run as a crash does, so that
// libFuzzer saves the input that broke an invariant.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files.h"
#include "tests/support/temp_folder.h"

namespace orvalis::fuzz {

// Prints what broke and aborts; libFuzzer reports the input as a crash.
[[noreturn]] inline void Broken(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "\nBROKEN INVARIANT: %s\n%.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

#define FUZZ_CHECK(condition, detail)                               \
    do {                                                            \
        if (!(condition)) ::orvalis::fuzz::Broken(#condition, detail); \
    } while (0)

// A folder of this process, created on first use and removed at exit.
// Never freed: the exit handler that removes it runs after static objects end.
inline const std::filesystem::path& TempFolder() {
    static const std::filesystem::path* folder = [] {
        auto* path = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                               ("orvalis-fuzz-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*path);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(TempFolder(), ignored);
        });
        return path;
    }();
    return *folder;
}

inline std::string TempPath(const std::string& name) { return (TempFolder() / name).string(); }

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Two texts in one input: before the first NUL and after it (empty without one).
inline std::pair<std::string_view, std::string_view> SplitAtNul(std::string_view input) {
    const std::size_t cut = input.find('\0');
    if (cut == std::string_view::npos) return {input, {}};
    return {input.substr(0, cut), input.substr(cut + 1)};
}

// Well-formed UTF-8: no stray or missing continuation byte, no overlong
// form, no surrogate, nothing above U+10FFFF.
inline bool ValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = lead;
        if (lead < 0x80) {
            extra = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (code < kLeast[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// The real file layer without its fsync: an input a second is too slow with
// one; atomic replacement is tested elsewhere.
class UnsyncedFileSystem : public PosixFileSystem {
protected:
    int SyncFile(int, const std::string&) override { return 0; }
};

}  // namespace orvalis::fuzz
