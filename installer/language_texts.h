#pragma once

#include <string>

namespace tarvos {

// Keys "1" to "36" of the section "language" of a language file.
enum TLanguageText : int {
    ltBack = 1,
    ltNext,
    ltCancel,
    ltWelcomeTitle,
    ltWelcomeText,
    ltWelcomeNote,
    ltLicenseTitle,
    ltLicenseText,
    ltLicenseNext,
    ltNeedsNT,
    ltDestTitle,
    ltDestText,
    ltDestNote,
    ltFreeSpace,
    ltDestGroup,
    ltBrowse,
    ltCancelQuestion,
    ltProgressTitle,
    ltProgressStatus,
    ltCopying,
    ltRegistering,
    ltIniPhase,
    ltRegPhase,
    ltLnkPhase,
    ltFinishTitle,
    ltFinishText,
    ltFinishReboot,
    ltRebootBox,
    ltCloseButton,
    ltUninstall1,
    ltUninstall2,
    ltUninstall3,
    ltUninstall4,
    ltUninstall5,
    ltUninstall6,
    ltUninstall7,
    // The installer's own: the finish page's text when something could not
    // be installed, with `AppName`; "\n" breaks lines. Older language files
    // lack it, and get DefaultText.
    ltFinishFailed,
    // The finish page's title when something could not be installed.
    ltFailedTitle,
    // Why a destination is refused: it is not a full path; with the text
    // given.
    ltDestNotFull,
    // Why a destination is refused: code page 1251, in which the uninstall
    // record and INI files are written, cannot spell it; with the text given.
    ltDestNotSpelled,
};

// The text of a key that a language file may lack (empty for the others).
std::string DefaultText(TLanguageText id);

// Whether the text is a format text with one text value.
bool TakesValue(TLanguageText id);
// Whether "\n" in the text breaks the line.
bool BreaksLines(TLanguageText id);

// A language text as shown: a text that takes a value has "%s" replaced by
// value and "%%" by "%"; a text that holds any other directive cannot be
// formatted and is shown as written. Then, in the texts that break lines,
// a backslash followed by "n" or "N" becomes CR LF. Other texts are shown
// as written.
std::string FormatLanguageText(TLanguageText id, const std::string& raw, const std::string& value);

}  // namespace tarvos
