// The INI reader over any bytes. Invariants: reading never fails; the text
// written back reads the same sections and values; lines that were not
// changed keep their bytes; a printable value written as the project file
// writes it (quoted when blanks end it or quotes enclose it) reads back as
// it was; an erased section is gone.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "platform/error.h"
#include "platform/ini_file.h"

using orvalis::IniFile;

namespace {

using Values = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

Values ReadAll(const IniFile& ini) {
    Values all;
    for (const std::string& section : ini.ReadSections()) {
        all.emplace_back(section, ini.ReadSectionValues(section));
        for (const std::string& key : ini.ReadSection(section)) {
            (void)ini.ReadInteger(section, key, 7);
            (void)ini.ReadBool(section, key, true);
            FUZZ_CHECK(ini.ValueExists(section, key), section + "/" + key);
        }
        FUZZ_CHECK(ini.SectionExists(section), section);
    }
    return all;
}

// Printable ASCII and the tab: any other byte is not UTF-8 of a code page
// 1251 text, and a line break ends the value.
bool Printable(std::string_view value) {
    for (char c : value) {
        if ((c < 0x20 && c != '\t') || c > 0x7E) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = orvalis::fuzz::AsText(data, size);
    IniFile ini;
    ini.SetText(bytes);
    const Values before = ReadAll(ini);

    const std::string text = ini.Text();
    IniFile reread;
    reread.SetText(text);
    FUZZ_CHECK(ReadAll(reread) == before, text);
    FUZZ_CHECK(reread.Text() == text, text);

    // Writing a value: taken from the tail of the input, into the first
    // section's first key or into a new one.
    const std::string value(bytes.substr(size > 40 ? size - 40 : 0));
    const std::string section = before.empty() ? "Fuzz" : before.front().first;
    const std::string key =
        before.empty() || before.front().second.empty() ? "Value" : before.front().second.front().first;
    try {
        ini.WriteString(section, key, orvalis::IniQuoted(value));
    } catch (const orvalis::Error&) {
        return 0;  // a name the file cannot hold
    }
    if (Printable(value)) {
        FUZZ_CHECK(ini.ReadString(section, key, "<none>") == value, section + "/" + key + "=" + value);
        IniFile written;
        written.SetText(ini.Text());
        FUZZ_CHECK(written.ReadString(section, key, "<none>") == value, ini.Text());
    }
    ini.DeleteKey(section, key);
    ini.EraseSection(section);
    FUZZ_CHECK(!ini.SectionExists(section), section);
    return 0;
}
