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

// UTF-16 units of a name as a line of the journal, the tree or the table
// shows it: more than a row of any screen holds, and a name of megabytes
// copied into every line would take gigabytes.
inline constexpr std::size_t ShownUnits = 1024;

// Text as one line shows it: when longer than ShownUnits UTF-16 units (a
// character past U+FFFF counts two and is never cut in two), its first
// ShownUnits of them followed by "…"; else Text itself. The console's views
// cut their QStrings by the same rule, so each place names a long name alike.
std::string Utf8Shown(std::string_view Text);

}  // namespace orvalis
