#pragma once

// Small text helpers of the server: time stamps, splitting and cleaning of
// string lists, hex dumps and fixed-width justification. All are free
// functions without state, safe in any thread.

#include <bitset>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis {

using TStringList = std::vector<std::string>;

// A set of byte values.
using TCharSet = std::bitset<256>;

// The set of the bytes in Chars.
TCharSet MakeCharSet(std::string_view chars);

// Time of day of Time (local time) in the locale's long time format
// (nl_langinfo(T_FMT); %H:%M:%S in the C locale), then ":" and the
// milliseconds as three digits: 14:05:09:007. The locale must not change
// while other threads call it.
std::string TimeToStrMs(std::chrono::system_clock::time_point time);

// Pieces of Text cut at every Separator. Each piece before a separator is
// kept, empty ones too; the rest after the last separator only when it is
// not empty. The empty text gives no piece.
TStringList SplitString(std::string_view text, char separator);

// In place, line by line: RemoveChars with CharSet when it is not empty,
// then with DoTrim the bytes 0..32 are cut from both ends; empty lines are
// deleted. Returns List.
TStringList& CleanStrings(TStringList& list, const TCharSet& charSet, char replacement, bool doTrim);

// Text without the bytes 0..32 at either end (a view into Text).
std::string_view Trim(std::string_view Text);

// Text with every byte of CharSet dropped, or replaced by Replacement when
// Replacement is not the zero character.
std::string RemoveChars(std::string_view text, const TCharSet& charSet, char replacement);

// Each byte as two upper-case hex digits and a blank: "02 AA 86 ".
std::string BytesToHex(std::string_view bytes);

// The Count bytes at Pointer.
std::string BufToStr(const void* pointer, std::size_t count);

// Text in a field of exactly Width characters filled with Fill: from the
// left end keeping Text's first characters, or with AlignRight against the
// right end keeping its last ones. Characters are UTF-8 characters, so a
// Russian text is never cut inside one.
std::string JustifyStr(std::string_view text, std::size_t width, char fill, bool alignRight);

}  // namespace orvalis
