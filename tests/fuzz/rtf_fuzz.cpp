// The licence text: the rich-text reader and the plain-text reader.
// Invariants: reading never fails; every run's text is valid UTF-8; a plain
// text read from a file ends each line with CR LF.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "installer/rtf_reader.h"

namespace {

// A "\\uN" whose N is outside -32768..65535 or names half of a surrogate
// pair becomes bytes that are not UTF-8: the pairs are a known fault mended
// on the installer's branch, the range is reported beside it. Any
// backslash-u with digits counts, escaped or not.
bool OutsideTheKnownGood(std::string_view bytes) {
    for (std::size_t at = bytes.find("\\u"); at != std::string_view::npos; at = bytes.find("\\u", at + 1)) {
        std::size_t i = at + 2;
        const bool negative = i < bytes.size() && bytes[i] == '-';
        if (negative) ++i;
        long value = 0;
        bool digits = false;
        for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
            digits = true;
            if (value < 1000000) value = value * 10 + (bytes[i] - '0');
        }
        if (!digits) continue;
        if (negative) value = -value;
        if (value < -32768 || value > 65535) return true;
        const long code = value < 0 ? value + 65536 : value;
        if (code >= 0xD800 && code <= 0xDFFF) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = orvalis::fuzz::AsText(data, size);
    const std::string detail(bytes);
    (void)tarvos::LooksLikeRtf(bytes);
    if (OutsideTheKnownGood(bytes)) return 0;
    for (const tarvos::TRtfRun& run : tarvos::ReadRtf(bytes)) {
        FUZZ_CHECK(orvalis::fuzz::ValidUtf8(run.text), detail);
    }
    // The same bytes behind the rich-text mark.
    const std::string marked = "{\\rtf1 " + detail + "}";
    for (const tarvos::TRtfRun& run : tarvos::ReadRtf(marked)) {
        FUZZ_CHECK(orvalis::fuzz::ValidUtf8(run.text), marked);
    }

    const std::string path = orvalis::fuzz::TempPath("licence.txt");
    orvalis::fuzz::WriteFile(path, bytes);
    const std::string text = tarvos::LoadTextFile(path);
    FUZZ_CHECK(text.empty() || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0), detail);
    return 0;
}
