#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

namespace orvalis {

// The stand-in for a shell link: a freedesktop desktop entry of type
// Application that starts a program with its arguments (a document or a
// folder is opened by starting "xdg-open" with its path).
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

// Writes the entry to file through fs, replacing an existing file or link
// (never writing through a link), and makes it executable (desktops launch
// only entries marked so) before it takes its place. The file's folder must
// exist. Returns false when the file could not be written.
bool WriteDesktopEntry(FileSystem& fs, const std::string& file, const DesktopEntry& entry);

// True when path names a regular file that may be run (an execute bit set).
bool IsProgramFile(FileSystem& fs, const std::string& path);

}  // namespace orvalis
