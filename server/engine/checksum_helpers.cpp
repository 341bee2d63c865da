#include "server/engine/checksum_helpers.h"

#include <cstdint>
#include <limits>

namespace orvalis {

namespace {

// mervel counts in 32 bits; a longer text cannot be a frame of any protocol
// here and is treated as one that carries no valid checksum.
bool FitsLibrary(std::string_view text) {
    return text.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
}

std::int32_t Length(std::string_view text) { return static_cast<std::int32_t>(text.size()); }

}  // namespace

std::string AppendCheckSum(std::string_view text, TCheckSumType kind) {
    std::string result(text);
    const std::int32_t width = BytesInCheckSum(kind);
    if (text.empty() || width == 0 || !FitsLibrary(text)) return result;
    const std::uint16_t sum = CalcCheckSum(text.data(), Length(text), kind);
    result += static_cast<char>(sum & 0xFF);
    if (width == 2) result += static_cast<char>(sum >> 8);
    return result;
}

bool CheckSumValid(std::string_view text, TCheckSumType kind) {
    return FitsLibrary(text) && CalcAndCheckSum(text.data(), Length(text), kind);
}

TCheckSumType FindCheckSumType(std::string_view text) {
    return FitsLibrary(text) ? TypeCheckSumFind(text.data(), Length(text)) : TCheckSumType{csNone};
}

}  // namespace orvalis
