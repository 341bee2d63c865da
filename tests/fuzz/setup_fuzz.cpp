// The setup description (setup.ei1) and a language file (ru.eil) as the
// installer reads them, before anything is installed. The input is cut at
// its first NUL into the two files. Invariants: reading never fails; every
// language text, shown or formatted, and every value of every section with
// its macros expanded, is valid UTF-8.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "installer/language_texts.h"
#include "installer/setup.h"
#include "platform/ini_file.h"
#include "platform/special_folders.h"

namespace {

const orvalis::SpecialFolders& Folders() {
    static const auto* folders = [] {
        const std::filesystem::path root = orvalis::fuzz::TempFolder();
        for (const char* dir : {"home", "sys", "tmp", "installer"}) std::filesystem::create_directories(root / dir);
        return new orvalis::SpecialFolders({(root / "home").string(), (root / "sys").string(),
                                            (root / "tmp").string()});
    }();
    return *folders;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = orvalis::fuzz::AsText(data, size);
    const auto [setup_text, language_text] = orvalis::fuzz::SplitAtNul(input);
    const std::string folder = orvalis::fuzz::TempPath("installer") + "/";
    orvalis::test::WriteBytes(folder + "setup.ei1", std::string(setup_text));
    orvalis::test::WriteBytes(folder + "ru.eil", std::string(language_text));

    tarvos::TSetup setup(Folders());
    setup.InstallerFolder = folder;
    setup.Lang = "ru";
    (void)setup.LoadSetup();
    const std::string detail(input);
    for (const std::string* value : {&setup.AppName, &setup.WindowName, &setup.LinkName, &setup.Site, &setup.Dest,
                                     &setup.SourceFolder, &setup.FreeSpace}) {
        FUZZ_CHECK(orvalis::fuzz::ValidUtf8(*value), detail);
    }
    for (int id = tarvos::ltBack; id <= tarvos::ltFinishFailed; ++id) {
        const auto text_id = static_cast<tarvos::TLanguageText>(id);
        FUZZ_CHECK(orvalis::fuzz::ValidUtf8(setup.Text(text_id)), detail);
        FUZZ_CHECK(orvalis::fuzz::ValidUtf8(setup.Text(text_id, "C:\\%s%d%n")), detail);
        FUZZ_CHECK(orvalis::fuzz::ValidUtf8(tarvos::FormatLanguageText(text_id, setup.RawText(text_id), "%s")), detail);
    }

    // Every value of every section, as the install steps read them.
    orvalis::IniFile ini;
    ini.SetText(setup_text);
    for (const std::string& section : ini.ReadSections()) {
        for (const auto& [key, value] : ini.ReadSectionValues(section)) {
            bool missing = false;
            FUZZ_CHECK(orvalis::fuzz::ValidUtf8(setup.ExpandMacros(value, &missing)), detail);
        }
    }
    setup.Release();
    return 0;
}
