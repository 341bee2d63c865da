#pragma once

#include <QString>

namespace orvalis {

class SingleInstance;

// The program's main block: refuses a second copy, creates the main window
// and runs the message loop. Returns the program's exit code.
int RunMainBlock(int argc, char** argv);

// The main block once the application object exists: with a guard that
// another copy holds, shows "Программа уже работает" and returns; otherwise
// creates the engine-wide objects and the window for `programFile` and runs
// the message loop until the window has closed.
int RunConsole(const SingleInstance& guard, const QString& programFile);

// Makes Qt's own dialogs and buttons speak Russian: Qt's default locale
// becomes Russian (the C library's is left alone), Qt's Russian translation
// from Qt's translations folder is installed, and beside it the program's
// own texts for what that translation lacks. False, with a warning on the
// standard error, when Qt's translation cannot be loaded.
bool InstallQtTranslations();

}  // namespace orvalis
