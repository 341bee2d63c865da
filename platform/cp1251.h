#pragma once

#include <string>
#include <string_view>

namespace orvalis {

// Code page 1251 (Windows Cyrillic) <-> UTF-8.
//
// Code page 1251 is used only at the boundaries that define text in it: INI
// files, the text bytes of a service packet, the texts of mervel. Everything
// else in the programs is UTF-8.
//
// All functions are pure and may be called from any thread at any time.

// Unicode code point of one code page 1251 byte. Every byte has one: 0x00 to
// 0x7F are ASCII, and the one byte the code page leaves undefined (0x98)
// decodes to U+0098, so any byte string survives a round trip unchanged.
char32_t Cp1251ToCodePoint(unsigned char byte);

// The code page 1251 byte of a code point, or -1 when the code page has none.
// U+0098 gives 0x98 (see Cp1251ToCodePoint).
int CodePointToCp1251(char32_t code_point);

// Decodes code page 1251 bytes to UTF-8. Never fails: every byte maps to one
// code point (see Cp1251ToCodePoint).
std::string Cp1251ToUtf8(std::string_view bytes);

// Encodes UTF-8 text in code page 1251. Never fails: a character that the
// code page cannot hold becomes '?', and so does each byte of a sequence that
// is not valid UTF-8 (stray continuation bytes, overlong forms, surrogates,
// code points past U+10FFFF, sequences cut short).
std::string Utf8ToCp1251(std::string_view text);

// Letter case of one code page 1251 byte: Latin and Cyrillic letters
// (including Ё, Ђ, Ѓ, Є, Ѕ, І, Ї, Ј, Љ, Њ, Ћ, Ќ, Ў, Џ, Ґ) change case, every
// other byte is returned unchanged.
unsigned char Cp1251ToLower(unsigned char byte);
unsigned char Cp1251ToUpper(unsigned char byte);

// Case-folded copy of code page 1251 bytes (Cp1251ToLower on each byte), the
// key under which names that differ only in letter case compare equal.
std::string Cp1251FoldCase(std::string_view bytes);

}  // namespace orvalis
