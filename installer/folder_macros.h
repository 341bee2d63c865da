#pragma once

#include <string>
#include <vector>

namespace orvalis {
class SpecialFolders;
}

namespace tarvos {

// What a macro of the table stands for.
enum class TMacroKind {
    SpecialFolder,  // the platform's special folder `csidl`
    Temp,           // the temporary folder with a trailing separator
    Installer,      // `InstallerFolder`
    Lang,           // `Lang`
    Backslashes,    // two backslashes in a row
    Dest,           // the current `Dest`
};

struct TFolderMacro {
    const char* text;  // as found in a value, compared without regard to case
    TMacroKind kind;
    int csidl;         // for TMacroKind::SpecialFolder
};

// The steps of the expansion, in the order they run.
extern const TFolderMacro FolderMacros[25];

// What the expansion needs from the setup state.
struct TMacroContext {
    const orvalis::SpecialFolders* folders = nullptr;
    std::string installerFolder;  // ends with a separator
    std::string lang;
    std::string dest;
};

// Runs every step of FolderMacros over the text built so far. When a
// special folder without a counterpart on this host, or an empty `Dest`,
// was put in (as the empty text), *missingFolder is set to true: such a
// text names no real place. *notes tells the special folders apart.
struct TExpansionNotes {
    std::vector<std::string> specialFolders;  // the ones put in, in step order
    bool missingSpecialFolder = false;        // one without a counterpart here
    bool missingDest = false;                 // "%Dest%" with no destination
};
std::string ExpandMacros(const std::string& text, const TMacroContext& context,
                         bool* missingFolder = nullptr, TExpansionNotes* notes = nullptr);

}  // namespace tarvos
