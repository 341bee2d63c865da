#pragma once

// The server's wrappers over the checksum functions of mervel. Frames are
// byte strings; any byte value may occur in them.

#include "mervel.h"

#include <string>
#include <string_view>

namespace orvalis {

// Text followed by its checksum of kind Kind over the whole Text, low byte
// first (one byte for csSum8 and csXor8). Text unchanged for a kind without
// a checksum; the empty text stays empty.
std::string AppendCheckSum(std::string_view text, TCheckSumType kind);

// True when Text ends with a valid checksum of kind Kind; False for the
// empty text.
bool CheckSumValid(std::string_view text, TCheckSumType kind);

// The checksum kind that the received frame satisfies, csNone for none.
TCheckSumType FindCheckSumType(std::string_view text);

}  // namespace orvalis
