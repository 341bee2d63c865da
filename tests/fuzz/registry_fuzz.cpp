// The registry store's file. The input is the user root's file; its last
// bytes name a key, a value name and a value. Invariants: reading never
// fails; a value set reads back as set, of its type; setting a value leaves
// every other key's values as they were, and a second rewrite of the file
// gives the same bytes as the first.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/registry_store.h"

using orvalis::RegistryStore;

// The store syncs every rewrite; an input would wait on the disk each time.
// Atomic replacement is tested elsewhere.
extern "C" int fsync(int) { return 0; }

namespace {

// Cuts the next piece of at most `most` bytes off `rest`, up to a NUL. The
// store's keys, names and texts come from lines of setup descriptions, so
// they never hold a line feed.
std::string Piece(std::string_view& rest, std::size_t most) {
    std::size_t end = std::min(rest.find('\0'), std::min(most, rest.size()));
    std::string piece(rest.substr(0, end));
    rest.remove_prefix(std::min(rest.size(), end + 1));
    std::replace(piece.begin(), piece.end(), '\n', ' ');
    return piece;
}

// A key path as the store matches it: parts cut at "\\", empty parts
// dropped, Latin letters in one case.
std::string Folded(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

bool Same(const RegistryStore::Value& a, const RegistryStore::Value& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
        case RegistryStore::Type::String: return a.text == b.text;
        case RegistryStore::Type::Dword: return a.dword == b.dword;
        case RegistryStore::Type::Binary: return a.bytes == b.bytes;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = orvalis::fuzz::AsText(data, size);
    const std::size_t cut = input.find("\0\0", 0, 2);
    const std::string_view file_text = input.substr(0, cut);
    std::string_view rest = cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 2);
    const std::string key = Piece(rest, 40);
    const std::string name = Piece(rest, 20);
    RegistryStore::Value value;
    const char kind = rest.empty() ? 's' : rest.front();
    if (!rest.empty()) rest.remove_prefix(1);
    if (kind == 'd') {
        value.type = RegistryStore::Type::Dword;
        for (char c : rest.substr(0, 4)) value.dword = (value.dword << 8) | static_cast<unsigned char>(c);
    } else if (kind == 'b') {
        value.type = RegistryStore::Type::Binary;
        value.bytes.assign(rest.begin(), rest.end());
    } else {
        value.text = std::string(rest);
        std::replace(value.text.begin(), value.text.end(), '\n', ' ');
    }

    const std::string user = orvalis::fuzz::TempPath("user");
    const std::string system = orvalis::fuzz::TempPath("system");
    std::filesystem::create_directories(user);
    std::filesystem::create_directories(system);
    RegistryStore store(user, system);
    const std::string file = store.FileOf(RegistryStore::Root::CurrentUser);
    orvalis::test::WriteBytes(file, std::string(file_text));
    const std::string detail(input);

    // A value of another key, read before and after the change.
    const std::string other_key = "Software\\Other";
    const auto other_before = store.GetValue(RegistryStore::Root::CurrentUser, other_key, "Count");
    (void)store.KeyExists(RegistryStore::Root::CurrentUser, key);

    if (!store.SetValue(RegistryStore::Root::CurrentUser, key, name, value)) return 0;
    const auto read = store.GetValue(RegistryStore::Root::CurrentUser, key, name);
    FUZZ_CHECK(read.has_value(), detail);
    FUZZ_CHECK(Same(*read, value), detail);
    FUZZ_CHECK(store.KeyExists(RegistryStore::Root::CurrentUser, key), detail);

    const auto other_after = store.GetValue(RegistryStore::Root::CurrentUser, other_key, "Count");
    const bool same_place = Folded(key) == Folded(other_key) && Folded(name) == "count";
    if (!same_place) {
        FUZZ_CHECK(other_before.has_value() == other_after.has_value() &&
                       (!other_before || Same(*other_before, *other_after)),
                   detail);
    }

    const std::string first = orvalis::test::ReadBytes(file);
    FUZZ_CHECK(store.SetValue(RegistryStore::Root::CurrentUser, key, name, value), detail);
    FUZZ_CHECK(orvalis::test::ReadBytes(file) == first, detail);
    return 0;
}
