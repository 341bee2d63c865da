// Turns a UTF-8 string literal into a zero-terminated code page 1251 array
// while compiling, so the library's texts stay readable in the source and
// cost nothing at run time. A character that code page 1251 lacks, or a
// malformed literal, stops the build.
#pragma once

#include <cstddef>

namespace mervel_text {

// Code page 1251 bytes 0x80..0xBF; 0 marks the one unassigned byte, 0x98.
inline constexpr char32_t kUpperHalf[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Deliberately not constexpr: reaching it during constant evaluation makes
// the build fail at the offending literal.
void NotInCodePage1251();
void MalformedUtf8();

template <std::size_t N>
struct Utf8Literal {
    char8_t chars[N]{};
    consteval Utf8Literal(const char8_t (&text)[N]) {
        for (std::size_t i = 0; i < N; ++i) chars[i] = text[i];
    }
};

struct Decoded {
    char32_t code;
    std::size_t length;
};

constexpr Decoded DecodeAt(const char8_t* text, std::size_t at, std::size_t end) {
    const unsigned lead = text[at];
    std::size_t length = 1;
    char32_t code = lead;
    if (lead >= 0xF0 && lead < 0xF8) {
        length = 4;
        code = lead & 0x07u;
    } else if (lead >= 0xE0) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xC2) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0x80) {
        MalformedUtf8();
    }
    if (lead >= 0xF8 || at + length > end) MalformedUtf8();
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned next = text[at + i];
        if ((next & 0xC0u) != 0x80u) MalformedUtf8();
        code = (code << 6) | (next & 0x3Fu);
    }
    return {code, length};
}

constexpr char ToCodePage1251(char32_t code) {
    if (code < 0x80) return static_cast<char>(code);
    if (code >= 0x0410 && code <= 0x044F) return static_cast<char>(0xC0 + (code - 0x0410));
    for (unsigned i = 0; i < 64; ++i)
        if (kUpperHalf[i] != 0 && kUpperHalf[i] == code) return static_cast<char>(0x80 + i);
    NotInCodePage1251();
    return '?';
}

// Characters before the terminating zero.
template <Utf8Literal Text>
constexpr std::size_t CharacterCount() {
    constexpr std::size_t end = sizeof(Text.chars) - 1;
    std::size_t count = 0;
    for (std::size_t at = 0; at < end; ++count) at += DecodeAt(Text.chars, at, end).length;
    return count;
}

template <std::size_t N>
struct Encoded {
    char bytes[N]{};
};

template <Utf8Literal Text>
constexpr auto Encode() {
    constexpr std::size_t end = sizeof(Text.chars) - 1;
    Encoded<CharacterCount<Text>() + 1> result{};
    std::size_t out = 0;
    for (std::size_t at = 0; at < end;) {
        const Decoded decoded = DecodeAt(Text.chars, at, end);
        result.bytes[out++] = ToCodePage1251(decoded.code);
        at += decoded.length;
    }
    return result;
}

// The code page 1251 form of a UTF-8 literal: Cp1251<u8"Текст">.bytes
template <Utf8Literal Text>
inline constexpr auto Cp1251 = Encode<Text>();

}  // namespace mervel_text
