#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "installer/folder_macros.h"
#include "installer/language_texts.h"
#include "installer/profile_ini.h"

namespace orvalis {
class SpecialFolders;
}

namespace tarvos {

// True on the NT family. This host is a modern multi-user system, the
// counterpart of that family, so the answer is always true.
bool IsWinNT();

// The platform rule of `OnlyNT`: whether the installer may run.
bool OnlyNTAllows(std::int32_t onlyNT, bool isWinNT);

// The setup state and the two readers: the setup description "setup.ei1"
// and the language file chosen by the user. Loaded when the wizard is shown;
// read by the install engine and the wizard.
class TSetup {
public:
    explicit TSetup(const orvalis::SpecialFolders& folders);
    TSetup(const TSetup&) = delete;
    TSetup& operator=(const TSetup&) = delete;
    ~TSetup();

    // Opens the readers on InstallerFolder + Lang + ".eil" (section
    // "language") and InstallerFolder + "setup.ei1" (section "setup1"), then
    // reads the keys of "setup1" in their order, all but `RegUninst`.
    // `DestFolder` and `SourceFolder` pass through ExpandMacros as they are
    // read; one that names a special folder this host does not have names
    // no place and is left empty. Returns false when `OnlyNT` refuses this platform; the remaining
    // keys are read all the same.
    bool LoadSetup();

    // Releases the readers (the close of the wizard).
    void Release();
    bool Loaded() const { return setupIni_ != nullptr; }

    TProfileIni& SetupIni() { return *setupIni_; }

    // The raw text of a language key, read now.
    std::string RawText(TLanguageText id) const;
    // The text as shown, with the value its entry names: `AppName`, or
    // `FreeSpace` for ltFreeSpace.
    std::string Text(TLanguageText id) const;
    // The text formatted with the given value (ltCopying, ltRegistering).
    std::string Text(TLanguageText id, const std::string& value) const;

    std::string ExpandMacros(const std::string& text, bool* missingFolder = nullptr,
                             TExpansionNotes* notes = nullptr) const;

    const orvalis::SpecialFolders& Folders() const { return folders_; }

    // The setup state.
    std::string InstallerFolder;  // ends with a separator
    std::string Lang;
    std::string AppName;
    std::string WindowName;
    std::string LinkName;
    std::string Site;
    std::int32_t OnlyNT = 0;
    std::string Dest;
    std::string SourceFolder;
    std::string FreeSpace;
    bool EditDest = true;
    bool CreateUninst = false;
    bool FailIfExists = true;
    bool Reboot = false;
    std::int32_t OthCount = 0;
    std::int32_t IniCount = 0;
    std::int32_t RegCount = 0;
    std::int32_t LnkCount = 0;
    std::int32_t ExeCount = 0;

private:
    // A folder key through ExpandMacros; empty when it names no place.
    std::string ExpandedFolder(const std::string& text) const;

    const orvalis::SpecialFolders& folders_;
    std::unique_ptr<TProfileIni> setupIni_;
    std::unique_ptr<TProfileIni> langIni_;
};

}  // namespace tarvos
