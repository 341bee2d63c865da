/*
 * Holds the setup state and reads it from the setup description and the chosen language file. The
 * caller fills in InstallerFolder and Lang, then LoadSetup opens both readers and copies the keys
 * into the fields; the text methods look language entries up at each call, until Release closes
 * the readers. Folder values and callers' texts both go through ExpandMacros, which works from the
 * current fields.
 */
#include "installer/setup.h"

#include "installer/path_text.h"
#include "platform/special_folders.h"

namespace tarvos {

bool IsWinNT() { return true; }

bool OnlyNTAllows(std::int32_t onlyNT, bool isWinNT) {
    if (onlyNT <= 0) return true;
    if (onlyNT == 2) return isWinNT;
    return false;  // 1 does not mean "NT only": it refuses everywhere, as does 3 and above
}

TSetup::TSetup(const orvalis::SpecialFolders& folders) : folders_(folders) {}

TSetup::~TSetup() = default;

bool TSetup::LoadSetup() {
    langIni_ = std::make_unique<TProfileIni>(HostPath(InstallerFolder + Lang + ".eil"), "language");
    setupIni_ = std::make_unique<TProfileIni>(HostPath(InstallerFolder + "setup.ei1"), "setup1");
    TProfileIni& ini = *setupIni_;
    AppName = ini.ReadText("AppName");
    WindowName = ini.ReadText("WindowName");
    LinkName = ini.ReadText("LinkName");
    Site = ini.ReadText("Site");
    OnlyNT = ini.ReadInteger("OnlyNT", 0);
    const bool allowed = OnlyNTAllows(OnlyNT, IsWinNT());
    // "%Dest%" in DestFolder stands for the destination loaded before.
    Dest = ExpandedFolder(ini.ReadText("DestFolder"));
    // Dest is already the new value here, so it is the destination handed on with this expansion.
    SourceFolder = ExpandedFolder(ini.ReadText("SourceFolder"));
    FreeSpace = ini.ReadText("FreeSpace");
    EditDest = ini.ReadBool("EditDest", true);
    CreateUninst = ini.ReadBool("CreateUninst", false);
    // The key says the opposite of the field: with no Overwrite key, ReadBool gives false and
    // FailIfExists is true.
    FailIfExists = !ini.ReadBool("Overwrite", false);
    OthCount = ini.ReadInteger("OthCount", 0);
    IniCount = ini.ReadInteger("IniCount", 0);
    RegCount = ini.ReadInteger("RegCount", 0);
    LnkCount = ini.ReadInteger("LnkCount", 0);
    ExeCount = ini.ReadInteger("ExeCount", 0);
    Reboot = ini.ReadBool("Reboot", false);
    return allowed;
}

std::string TSetup::ExpandedFolder(const std::string& text) const {
    TExpansionNotes notes;
    std::string folder = ExpandMacros(text, nullptr, &notes);
    // "%Common Files%\App" would otherwise be "\App", a folder at the root.
    if (notes.missingSpecialFolder) folder.clear();
    return folder;
}

// Loaded() is false from here on and RawText returns empty strings; SetupIni() must not be called
// until LoadSetup has run again.
void TSetup::Release() {
    langIni_.reset();
    setupIni_.reset();
}

// Entries are keyed by the decimal value of the id, with DefaultText as the fallback value.
std::string TSetup::RawText(TLanguageText id) const {
    if (!langIni_) return {};
    return langIni_->ReadText(std::to_string(static_cast<int>(id)), DefaultText(id));
}

std::string TSetup::Text(TLanguageText id) const {
    return Text(id, id == ltFreeSpace ? FreeSpace : AppName);
}

std::string TSetup::Text(TLanguageText id, const std::string& value) const {
    return FormatLanguageText(id, RawText(id), value);
}

std::string TSetup::ExpandMacros(const std::string& text, bool* missingFolder,
                                 TExpansionNotes* notes) const {
    TMacroContext context;
    context.folders = &folders_;
    context.installerFolder = InstallerFolder;
    context.lang = Lang;
    context.dest = Dest;
    return tarvos::ExpandMacros(text, context, missingFolder, notes);
}

}  // namespace tarvos
