/*
 * Formats local times, splits and cleans strings and renders bytes as hex. CleanStrings chains the
 * others: each line passes through RemoveChars, then Trim, and is kept only if something remains.
 * Byte sets are 256-bit tables, so a membership test costs one lookup however many bytes were
 * listed. Except for justification, which goes to Utf8Justify, the text functions work on single
 * bytes.
 */
#include "server/engine/text_helpers.h"

#include "server/engine/utf8_chars.h"

#include <langinfo.h>

#include <array>
#include <cstdio>
#include <ctime>

namespace orvalis {

namespace {

// Without the cast, bytes from 128 up would be negative where char is signed, and UTF-8 letters
// would count as blank.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

TCharSet MakeCharSet(std::string_view chars) {
    TCharSet set;
    for (char c : chars) set.set(static_cast<unsigned char>(c));
    return set;
}

std::string TimeToStrMs(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Rounding down, not toward zero, keeps the milliseconds in 0..999 before 1970 too: -1 ms
    // gives second -1 and 999 ms.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto milliseconds = duration_cast<std::chrono::milliseconds>(time - seconds).count();
    const std::time_t stamp = system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&stamp, &local);

    std::string format = nl_langinfo(T_FMT);
    if (format.empty()) format = "%H:%M:%S";
    std::array<char, 128> text{};
    std::size_t length = std::strftime(text.data(), text.size(), format.c_str(), &local);
    // strftime returns 0 when the result does not fit the buffer or is empty, so the fixed format
    // stands in.
    if (length == 0) length = std::strftime(text.data(), text.size(), "%H:%M:%S", &local);

    std::array<char, 8> fraction{};
    std::snprintf(fraction.data(), fraction.size(), ":%03d", static_cast<int>(milliseconds));
    return std::string(text.data(), length) + fraction.data();
}

TStringList SplitString(std::string_view text, char separator) {
    TStringList pieces;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        pieces.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
    // "a,,b," gives "a", "" and "b": start then equals the size, so no empty last piece is added.
    if (start < text.size()) pieces.emplace_back(text.substr(start));
    return pieces;
}

std::string RemoveChars(std::string_view text, const TCharSet& charSet, char replacement) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (!charSet.test(static_cast<unsigned char>(c))) result += c;
        else if (replacement != '\0') result += replacement;
    }
    return result;
}

std::string_view Trim(std::string_view Text) {
    while (!Text.empty() && IsBlankOrControl(Text.front())) Text.remove_prefix(1);
    while (!Text.empty() && IsBlankOrControl(Text.back())) Text.remove_suffix(1);
    return Text;
}

TStringList& CleanStrings(TStringList& list, const TCharSet& charSet, char replacement, bool doTrim) {
    TStringList kept;
    kept.reserve(list.size());
    for (std::string& line : list) {
        // Replacing comes before trimming, so blanks put in as replacements at either end are cut
        // as well.
        if (charSet.any()) line = RemoveChars(line, charSet, replacement);
        // Trim's view points into line itself, so a separate string is built before line is
        // overwritten.
        if (doTrim) line = std::string(Trim(line));
        if (!line.empty()) kept.push_back(std::move(line));
    }
    list = std::move(kept);
    return list;
}

// Texts longer than 65535 bytes lie outside the contract; they are dumped
// whole rather than cut at a 16-bit count.
std::string BytesToHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // The high half comes first: 0x2F gives '2', then 'F'.
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
        text += ' ';
    }
    return text;
}

std::string BufToStr(const void* pointer, std::size_t count) {
    // With a zero count the pointer is never used, so it may be null.
    if (count == 0) return {};
    return std::string(static_cast<const char*>(pointer), count);
}

std::string JustifyStr(std::string_view text, std::size_t width, char fill, bool alignRight) {
    return Utf8Justify(text, width, fill, alignRight);
}

}  // namespace orvalis
