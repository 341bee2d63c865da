/*
 * Plain text work on paths and command lines; nothing here asks the file system whether a path
 * exists. Texts are walked byte by byte, which is sound for UTF-8 because separators, quotes,
 * blanks and ASCII letters never occur inside a multi-byte sequence.
 */
#include "installer/path_text.h"

#include "platform/cp1251.h"

namespace tarvos {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool EndsWithSeparator(const std::string& text) { return !text.empty() && IsSeparator(text.back()); }

// The test looks at the last character written, so mixed runs shrink too: "C:\Dir\/x" gives
// "C:/Dir/x". A single separator at the end stays.
std::string HostPath(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (IsSeparator(c)) {
            if (out.empty() || out.back() != '/') out += '/';
        } else {
            out += c;
        }
    }
    return out;
}

// Only the last separator is cut off: "/opt/app/" gives "/opt/app", while FileNamePart gives an
// empty name for it.
std::string FolderPart(const std::string& text) {
    size_t pos = text.find_last_of("\\/");
    if (pos == std::string::npos) return {};
    if (pos == 0) return text.substr(0, 1);
    return text.substr(0, pos);
}

std::string FileNamePart(const std::string& text) {
    size_t pos = text.find_last_of("\\/");
    return pos == std::string::npos ? text : text.substr(pos + 1);
}

std::string UpperAscii(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string ReplaceAllNoCase(const std::string& text, const std::string& what, const std::string& with) {
    // An empty `what` would be found at every position without moving `from`, and the loop would
    // not end.
    if (what.empty()) return text;
    const std::string upperText = UpperAscii(text);
    const std::string upperWhat = UpperAscii(what);
    std::string out;
    size_t from = 0;
    for (;;) {
        // The search runs in the upper-case copy, the copying in the original. UpperAscii changes
        // bytes one for one, so a position in one holds in the other.
        size_t at = upperText.find(upperWhat, from);
        if (at == std::string::npos) break;
        out.append(text, from, at - from);
        out += with;
        from = at + what.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            // A quote alone starts a word, so "" yields an empty word. Quotes may also open inside
            // a word: a "b c"d gives the words a and b cd. Without a closing quote the rest of the
            // line is one word.
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// A "?" of the text's own survives the round trip and counts as spelled.
bool SpelledInCp1251(const std::string& text) {
    // A character the code page lacks, or a broken sequence, comes back as "?".
    return orvalis::Cp1251ToUtf8(orvalis::Utf8ToCp1251(text)) == text;
}

}  // namespace tarvos
