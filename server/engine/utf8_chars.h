#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvalis {

// Counting and cutting UTF-8 text by characters (code points), for fields
// whose width is a number of characters: a Cyrillic letter is one character
// here as it is one byte in code page 1251. A byte that is not part of a
// valid sequence counts as one character.

// The number of characters of Text.
std::size_t Utf8Length(std::string_view Text);

// Text cut or padded with Fill to exactly Width characters: aligned left
// (the first characters kept, padding on the right) or right (the last
// characters kept, padding on the left).
std::string Utf8Justify(std::string_view Text, std::size_t Width, char Fill, bool AlignRight);

}  // namespace orvalis
