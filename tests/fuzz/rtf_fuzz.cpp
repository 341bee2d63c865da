// The licence text: the rich-text reader and the plain-text reader.
// Invariants: reading never fails; every run's text is valid UTF-8; a plain
// text read from a file ends each line with CR LF.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "installer/rtf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = orvalis::fuzz::AsText(data, size);
    const std::string detail(bytes);
    (void)tarvos::LooksLikeRtf(bytes);
    for (const tarvos::TRtfRun& run : tarvos::ReadRtf(bytes)) {
        FUZZ_CHECK(orvalis::fuzz::ValidUtf8(run.text), detail);
    }
    // The same bytes behind the rich-text mark.
    const std::string marked = "{\\rtf1 " + detail + "}";
    for (const tarvos::TRtfRun& run : tarvos::ReadRtf(marked)) {
        FUZZ_CHECK(orvalis::fuzz::ValidUtf8(run.text), marked);
    }

    const std::string path = orvalis::fuzz::TempPath("licence.txt");
    orvalis::test::WriteBytes(path, std::string(bytes));
    const std::string text = tarvos::LoadTextFile(path);
    FUZZ_CHECK(text.empty() || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0), detail);
    return 0;
}
