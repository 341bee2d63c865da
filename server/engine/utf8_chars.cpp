#include "server/engine/utf8_chars.h"

#include <vector>

namespace orvalis {

namespace {

// Length of the character that starts at Text[Pos]: its whole sequence when
// it is valid, else 1.
std::size_t CharLength(std::string_view Text, std::size_t Pos) {
    const auto lead = static_cast<unsigned char>(Text[Pos]);
    std::size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    if (length == 1 || Pos + length > Text.size()) return 1;
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(Text[Pos + i]) & 0xC0) != 0x80) return 1;
    }
    return length;
}

// Start offsets of every character of Text.
std::vector<std::size_t> CharStarts(std::string_view Text) {
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < Text.size(); pos += CharLength(Text, pos)) starts.push_back(pos);
    return starts;
}

}  // namespace

std::size_t Utf8Length(std::string_view Text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < Text.size(); pos += CharLength(Text, pos)) ++count;
    return count;
}

std::string Utf8Justify(std::string_view Text, std::size_t Width, char Fill, bool AlignRight) {
    const std::vector<std::size_t> starts = CharStarts(Text);
    const std::size_t count = starts.size();
    const std::string padding(count < Width ? Width - count : 0, Fill);
    if (count <= Width) {
        return AlignRight ? padding + std::string(Text) : std::string(Text) + padding;
    }
    if (AlignRight) return std::string(Text.substr(starts[count - Width]));
    return std::string(Text.substr(0, Width == 0 ? 0 : starts[Width]));
}

std::string Utf8Shown(std::string_view Text) {
    // Cheap for a short text: a byte is at most one unit.
    if (Text.size() <= ShownUnits) return std::string(Text);
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < Text.size()) {
        const std::size_t length = CharLength(Text, pos);
        const std::size_t width = length == 4 ? 2 : 1;
        if (units + width > ShownUnits) break;
        units += width;
        pos += length;
    }
    // Stopped early: what is left does not fit either.
    if (pos >= Text.size()) return std::string(Text);
    return std::string(Text.substr(0, pos)) + "…";
}

}  // namespace orvalis
