/*
 * Turns the macros in a setup text, such as "%Windows%" or "%Dest%", into folder paths and other
 * values. ExpandMacros goes through a fixed table once, row by row, and each row works on the text
 * the rows before it left. Values come from the caller's context. A folder that cannot be resolved
 * does not stop the run: it is put in as empty text and reported through the optional out
 * parameters.
 */
#include "installer/folder_macros.h"

#include "installer/path_text.h"
#include "platform/special_folders.h"

namespace tarvos {

// Row order matters. The backslash row comes after the folder rows to collapse doubles they
// create, and before "%Dest%", whose own text no other row touches.
const TFolderMacro FolderMacros[25] = {
    {"%Program Files%", TMacroKind::SpecialFolder, orvalis::kFolderProgramFiles},
    {"%Windows%", TMacroKind::SpecialFolder, orvalis::kFolderWindows},
    {"%Temp%", TMacroKind::Temp, 0},
    {"%Desktop%", TMacroKind::SpecialFolder, orvalis::kFolderDesktop},
    {"%Programs%", TMacroKind::SpecialFolder, orvalis::kFolderPrograms},
    {"%Favorites%", TMacroKind::SpecialFolder, orvalis::kFolderFavorites},
    {"%Startup%", TMacroKind::SpecialFolder, orvalis::kFolderStartup},
    {"%Recent%", TMacroKind::SpecialFolder, orvalis::kFolderRecent},
    {"%Sendto%", TMacroKind::SpecialFolder, orvalis::kFolderSendTo},
    {"%Start%", TMacroKind::SpecialFolder, orvalis::kFolderStartMenu},
    {"%Documents%", TMacroKind::SpecialFolder, orvalis::kFolderDocuments},
    {"%Fonts%", TMacroKind::SpecialFolder, orvalis::kFolderFonts},
    {"%Templates%", TMacroKind::SpecialFolder, orvalis::kFolderTemplates},
    {"%All Start%", TMacroKind::SpecialFolder, orvalis::kFolderCommonStartMenu},
    {"%All Programs%", TMacroKind::SpecialFolder, orvalis::kFolderCommonPrograms},
    {"%All Startup%", TMacroKind::SpecialFolder, orvalis::kFolderCommonStartup},
    {"%All Desktop%", TMacroKind::SpecialFolder, orvalis::kFolderCommonDesktop},
    {"%AppData%", TMacroKind::SpecialFolder, orvalis::kFolderAppData},
    {"%System%", TMacroKind::SpecialFolder, orvalis::kFolderSystem},
    {"%Profile%", TMacroKind::SpecialFolder, orvalis::kFolderProfile},
    {"%Common Files%", TMacroKind::SpecialFolder, orvalis::kFolderProgramFilesCommon},
    {"%Installer%", TMacroKind::Installer, 0},
    {"%Lang%", TMacroKind::Lang, 0},
    {"\\\\", TMacroKind::Backslashes, 0},
    {"%Dest%", TMacroKind::Dest, 0},
};

namespace {

bool ContainsNoCase(const std::string& text, const char* what) {
    return UpperAscii(text).find(UpperAscii(what)) != std::string::npos;
}

}  // namespace

std::string ExpandMacros(const std::string& text, const TMacroContext& context, bool* missingFolder,
                         TExpansionNotes* notes) {
    std::string result = text;
    for (const TFolderMacro& macro : FolderMacros) {
        // The folder is asked for only when the macro is there: a lookup
        // reads the user's folder settings.
        if (!ContainsNoCase(result, macro.text)) continue;
        std::string with;
        switch (macro.kind) {
            case TMacroKind::SpecialFolder:
                with = context.folders ? context.folders->Path(macro.csidl) : std::string();
                // Set but never cleared here, so the caller must start it at false.
                if (with.empty() && missingFolder) *missingFolder = true;
                if (notes && with.empty()) notes->missingSpecialFolder = true;
                // One entry per macro, however often it occurs in the text; MakeShortcut creates
                // these folders.
                if (notes && !with.empty()) notes->specialFolders.push_back(with);
                break;
            case TMacroKind::Temp:
                with = context.folders ? context.folders->TempFolder() : std::string();
                // "%Temp%\x" with "/tmp" becomes "/tmp\\x" here, and the later backslash row makes
                // it "/tmp\x".
                if (!EndsWithSeparator(with)) with += '\\';
                break;
            case TMacroKind::Installer: with = context.installerFolder; break;
            case TMacroKind::Lang: with = context.lang; break;
            case TMacroKind::Backslashes: with = "\\"; break;
            case TMacroKind::Dest:
                // No destination yet: "%Dest%\x" would otherwise mean "/x".
                with = context.dest;
                if (with.empty() && missingFolder) *missingFolder = true;
                // Kept apart from a missing special folder because WriteIniValues reports a
                // missing destination as a failure but skips the other silently.
                if (with.empty() && notes) notes->missingDest = true;
                break;
        }
        // An empty value simply deletes the macro, leaving a plausible but wrong path, so callers
        // must check the flags.
        result = ReplaceAllNoCase(result, macro.text, with);
    }
    return result;
}

}  // namespace tarvos
