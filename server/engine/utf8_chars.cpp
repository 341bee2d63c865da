#include "server/engine/utf8_chars.h"

#include <algorithm>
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

}  // namespace

std::size_t Utf8Length(std::string_view Text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < Text.size(); pos += CharLength(Text, pos)) ++count;
    return count;
}

std::string Utf8Justify(std::string_view Text, std::size_t Width, char Fill, bool AlignRight) {
    // A field keeps a few characters of what may be a very long text: only
    // the starts of the characters it may keep are held, never all of them.
    if (!AlignRight) {
        std::size_t end = 0, count = 0;
        for (; end < Text.size() && count < Width; end += CharLength(Text, end)) ++count;
        std::string fitted(Text.substr(0, end));
        fitted.append(Width - count, Fill);
        return fitted;
    }
    if (Width == 0) return {};
    // The starts of the last Width characters seen, the oldest at count % Width.
    std::vector<std::size_t> last(std::min(Width, Text.size()));
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < Text.size(); pos += CharLength(Text, pos)) last[count++ % last.size()] = pos;
    if (count <= Width) return std::string(Width - count, Fill) + std::string(Text);
    return std::string(Text.substr(last[count % Width]));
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
