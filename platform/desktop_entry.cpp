/*
 * Turns a program and its arguments into the text of a desktop entry and writes it as an
 * executable file. Text passes through two layers in a fixed order: each word is quoted for the
 * command line first, then the whole line is escaped as a string value, so a backslash added by
 * quoting is doubled again. A failed write comes back as false rather than as an exception.
 */
#include "platform/desktop_entry.h"

#include "platform/error.h"

namespace orvalis {

namespace {

// The escapes of a desktop entry's string values.
std::string EscapeValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    // A leading blank would be eaten by the reader.
    if (!out.empty() && out[0] == ' ') out = "\\s" + out.substr(1);
    return out;
}

// Doubles each "%" and adds quotes where needed: 5% gives 5%%, a$b gives "a\$b". An empty word
// becomes a pair of quotes, so it still counts as an argument and DesktopExecLine still puts a
// blank after it.
std::string QuoteWord(const std::string& word) {
    static const char kReserved[] = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    for (char c : word) out += c == '%' ? std::string("%%") : std::string(1, c);
    if (!word.empty() && word.find_first_of(kReserved) == std::string::npos) return out;
    std::string quoted = "\"";
    for (char c : out) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string DesktopExecLine(const std::vector<std::string>& command) {
    std::string line;
    for (const std::string& word : command) {
        if (!line.empty()) line += ' ';
        line += QuoteWord(word);
    }
    return line;
}

std::string DesktopEntryText(const DesktopEntry& entry) {
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + EscapeValue(entry.name) + "\n";
    text += "Exec=" + EscapeValue(DesktopExecLine(entry.command)) + "\n";
    if (!entry.workFolder.empty()) text += "Path=" + EscapeValue(entry.workFolder) + "\n";
    if (!entry.icon.empty()) text += "Icon=" + EscapeValue(entry.icon) + "\n";
    return text;
}

bool WriteDesktopEntry(FileSystem& fs, const std::string& file, const DesktopEntry& entry) {
    try {
        // Executable before it takes its place: nobody sees it otherwise.
        fs.ReplaceFileWithMode(file, DesktopEntryText(entry), 0755);
        return true;
    } catch (const Error&) {
        return false;
    }
}

bool IsProgramFile(FileSystem& fs, const std::string& path) {
    const std::optional<FileSystem::Status> status = fs.StatusOf(path);
    // One execute bit of owner, group or others is enough: 0644 fails, 0744 passes.
    return status && status->is_file && (status->mode & 0111) != 0;
}

}  // namespace orvalis
