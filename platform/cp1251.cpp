/*
 * Converts text between Windows-1251 and UTF-8 and changes letter case on single code page bytes.
 * Decoding looks each high byte up in one table, and encoding searches the same table backwards,
 * so the two directions agree. Malformed or unmappable UTF-8 becomes question marks instead of
 * failing the conversion. Case changes use a separate pair of tables built on first use.
 */
#include "platform/cp1251.h"

#include <array>
#include <cstdint>

namespace orvalis {

namespace {

// Code points of the bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kUpperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

struct CaseTables {
    std::array<unsigned char, 256> lower{};
    std::array<unsigned char, 256> upper{};
};

// Both tables start as the identity, so digits, punctuation and letters without a partner come
// back unchanged. Each pair then sets one entry in each direction, which keeps the two tables
// inverse for paired letters.
CaseTables MakeCaseTables() {
    CaseTables t;
    for (int i = 0; i < 256; ++i) {
        t.lower[i] = static_cast<unsigned char>(i);
        t.upper[i] = static_cast<unsigned char>(i);
    }
    auto pair = [&t](int up, int low) {
        t.lower[up] = static_cast<unsigned char>(low);
        t.upper[low] = static_cast<unsigned char>(up);
    };
    for (int c = 'A'; c <= 'Z'; ++c) pair(c, c + 32);
    // The capitals at 0xC0 to 0xDF sit exactly 32 below their small letters, as in ASCII; the
    // pairs below follow no fixed distance and are listed singly.
    for (int c = 0xC0; c <= 0xDF; ++c) pair(c, c + 32);
    pair(0x80, 0x90);  // Ђ ђ
    pair(0x81, 0x83);  // Ѓ ѓ
    pair(0x8A, 0x9A);  // Љ љ
    pair(0x8C, 0x9C);  // Њ њ
    pair(0x8D, 0x9D);  // Ќ ќ
    pair(0x8E, 0x9E);  // Ћ ћ
    pair(0x8F, 0x9F);  // Џ џ
    pair(0xA1, 0xA2);  // Ў ў
    pair(0xA3, 0xBC);  // Ј ј
    pair(0xA5, 0xB4);  // Ґ ґ
    pair(0xA8, 0xB8);  // Ё ё
    pair(0xAA, 0xBA);  // Є є
    pair(0xAF, 0xBF);  // Ї ї
    pair(0xB2, 0xB3);  // І і
    pair(0xBD, 0xBE);  // Ѕ ѕ
    return t;
}

// The static is initialised once even when several threads make the first call, and is only read
// afterwards.
const CaseTables& Cases() {
    static const CaseTables tables = MakeCaseTables();
    return tables;
}

// Writes one to three bytes: U+0410 becomes D0 90 and U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        // Every code point of the code page lies below U+10000.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

char32_t Cp1251ToCodePoint(unsigned char byte) {
    if (byte < 0x80) return byte;
    return kUpperHalf[byte - 0x80];
}

// Returns the byte value, or -1 when the code page has no such character.
int CodePointToCp1251(char32_t cp) {
    if (cp < 0x80) return static_cast<int>(cp);
    // U+0410 to U+044F fill 0xC0 to 0xFF without gaps, so U+0430 gives 0xE0 by arithmetic. That
    // leaves only the first 64 table entries to search.
    if (cp >= 0x0410 && cp <= 0x044F) return static_cast<int>(cp - 0x0410 + 0xC0);
    for (int i = 0; i < 0x40; ++i) {
        if (kUpperHalf[i] == cp) return 0x80 + i;
    }
    return -1;
}

std::string Cp1251ToUtf8(std::string_view bytes) {
    std::string out;
    // This is only an estimate: Cyrillic letters take two bytes and some signs three, so the
    // string may still grow.
    out.reserve(bytes.size() + bytes.size() / 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            AppendUtf8(out, kUpperHalf[b - 0x80]);
        }
    }
    return out;
}

std::string Utf8ToCp1251(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out.push_back(static_cast<char>(b0));
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        // The lead byte fixes the length, the payload bits and the smallest code point that needs
        // that length. Continuation bytes, C0, C1 and anything above F4 match no branch and leave
        // len at 0, which marks them invalid.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        }
        // The length check comes first so that a sequence cut off at the end of the text is never
        // read past it.
        bool valid = len != 0 && i + len <= n;
        for (std::size_t k = 1; valid && k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) {
                valid = false;
            } else {
                cp = (cp << 6) | (b & 0x3F);
            }
        }
        // Refuses overlong forms, surrogates and values past the Unicode range. E0 80 80, for
        // example, decodes to 0, below the minimum of 0x800.
        if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
            valid = false;
        }
        if (!valid) {
            // Skipping one byte rather than len keeps a good character that follows a broken lead
            // byte. A trailing E2 82 therefore yields two question marks, one for each byte.
            out.push_back('?');
            ++i;  // resynchronise on the next byte
            continue;
        }
        const int mapped = CodePointToCp1251(cp);
        // A well-formed character outside the code page costs a single question mark, however many
        // bytes it took.
        out.push_back(mapped < 0 ? '?' : static_cast<char>(mapped));
        i += len;
    }
    return out;
}

unsigned char Cp1251ToLower(unsigned char byte) { return Cases().lower[byte]; }

unsigned char Cp1251ToUpper(unsigned char byte) { return Cases().upper[byte]; }

// Folds byte for byte, so the result has the same length and offsets as the input, embedded zero
// bytes included.
std::string Cp1251FoldCase(std::string_view bytes) {
    const auto& lower = Cases().lower;
    std::string out(bytes.size(), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[i] = static_cast<char>(lower[static_cast<unsigned char>(bytes[i])]);
    }
    return out;
}

}  // namespace orvalis
