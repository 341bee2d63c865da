#pragma once

#include <string>
#include <vector>

// Text operations on the paths of a setup description. A setup names folders
// with backslashes; the host's folders (special folders, the installer's own
// folder, a folder picked in the dialog) come with "/". Both are separators
// until a text reaches the file system through HostPath.
namespace tarvos {

// The text as a path of this host: every "\" becomes "/", and a run of
// separators becomes one.
std::string HostPath(const std::string& text);

// The text before the last separator ("\" or "/"); empty when there is none.
// "/opt" gives "/" so that the root stays a folder.
std::string FolderPart(const std::string& text);

// The text after the last separator; the whole text when there is none.
std::string FileNamePart(const std::string& text);

bool IsSeparator(char c);
bool EndsWithSeparator(const std::string& text);

// ASCII upper case; other bytes (UTF-8 sequences) stay as they are.
std::string UpperAscii(const std::string& text);

// Every occurrence of what, found without regard to ASCII case, replaced by
// with, scanning left to right over the original text only.
std::string ReplaceAllNoCase(const std::string& text, const std::string& what, const std::string& with);

// Whether every character of the UTF-8 text has a byte in code page 1251,
// the code page of the INI files the installer writes.
bool SpelledInCp1251(const std::string& text);

// Splits a command line into words: blanks and tabs separate words, double
// quotes group blanks into a word and are dropped. Backslashes are folder
// separators here, never escapes.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace tarvos
