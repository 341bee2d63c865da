#pragma once

#include <string>
#include <vector>

namespace orvalis {

// The stand-in for a shell link: a freedesktop desktop entry of type
// Application that starts a program with its arguments.
struct DesktopEntry {
    std::string name;                  // Name=
    std::vector<std::string> command;  // Exec=, the program and its arguments
    std::string workFolder;            // Path=, left out when empty
    std::string icon;                  // Icon=, left out when empty
};

// The Exec= value for a program and its arguments: each word quoted where
// the desktop entry rules ask for it, "%" doubled so that no word is read
// as a field code.
std::string DesktopExecLine(const std::vector<std::string>& command);

// The whole text of the entry, UTF-8 with LF line ends.
std::string DesktopEntryText(const DesktopEntry& entry);

// Writes the entry to file, replacing an existing one, and makes it
// executable (desktops launch only entries marked so). The file's folder
// must exist. Returns false when the file could not be written.
bool WriteDesktopEntry(const std::string& file, const DesktopEntry& entry);

}  // namespace orvalis
