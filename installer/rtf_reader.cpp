/*
 * Turns rich-text bytes into formatted runs, and loads a text file with uniform line ends. ReadRtf
 * makes a Reader that walks the bytes once: braces push and pop a GroupState, and a backslash
 * hands over to ControlSymbolOrWord, which passes letter words on to Word. Visible text converges
 * on Emit, through Text and Char or through Codepoint, and Emit drops it, counts it as a fallback
 * or joins it to the runs. The fallback count and the stored surrogate half belong to the Reader,
 * not to the group, so they carry across braces.
 */
#include "installer/rtf_reader.h"

#include <cstdint>
#include <fstream>
#include <set>

#include "platform/cp1251.h"

namespace tarvos {

bool LooksLikeRtf(std::string_view bytes) { return bytes.substr(0, 5) == "{\\rtf"; }

// An unreadable file and an empty one both give an empty string. Binary mode keeps the carriage
// returns, so one is taken off each line before CR LF is added: "a\r\nb" becomes "a\r\nb\r\n", the
// last line gaining an end it did not have.
std::string LoadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        text += line + "\r\n";
    }
    return text;
}

namespace {

struct GroupState {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool skip = false;
    int ucSkip = 1;
};

// Encodes one code point in one to four bytes. U+2014 takes the three-byte branch and gives E2 80
// 94. Surrogates are not checked here; Codepoint has to pair or replace them first.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Needs a character that IsHex accepts, because whatever is not a digit or a-f is treated as A-F.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Groups whose text is not part of the document.
const std::set<std::string>& SkippedDestinations() {
    static const std::set<std::string> names = {
        "fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "footer", "headerl", "headerr",
        "headerf", "footerl", "footerr", "footerf", "listtable", "listoverridetable", "rsidtbl",
        "generator", "xmlnstbl", "themedata", "colorschememapping", "latentstyles", "datastore",
        "filetbl", "revtbl", "object", "fldinst", "bkmkstart", "bkmkend", "footnote", "annotation",
    };
    return names;
}

class Reader {
public:
    explicit Reader(std::string_view bytes) : in_(bytes) {}

    std::vector<TRtfRun> Read() {
        // This bottom entry is never popped, so State() has an entry to return even after surplus
        // closing braces.
        stack_.push_back(GroupState{});
        while (pos_ < in_.size()) {
            const char c = in_[pos_++];
            if (c == '{') {
                stack_.push_back(stack_.back());
                groupStart_ = true;
                continue;
            }
            if (c == '}') {
                if (stack_.size() > 1) stack_.pop_back();
                groupStart_ = false;
                continue;
            }
            if (c == '\\') {
                ControlSymbolOrWord();
                // Cleared after the call, since Word reads the flag to tell whether the word is
                // the first thing in its group.
                groupStart_ = false;
                continue;
            }
            groupStart_ = false;
            if (c == '\r' || c == '\n') continue;
            Char(static_cast<unsigned char>(c));
        }
        EndUnfinishedPair();
        return runs_;
    }

private:
    GroupState& State() { return stack_.back(); }

    // Counts one call as one fallback character, however many UTF-8 bytes it holds. Skipped groups
    // return before the count, so their text uses up none of it. A run is opened only when the
    // format differs from the last one, so neighbouring runs differ in format.
    void Emit(const std::string& text) {
        if (State().skip || text.empty()) return;
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        const GroupState& s = State();
        if (runs_.empty() || runs_.back().bold != s.bold || runs_.back().italic != s.italic ||
            runs_.back().underline != s.underline) {
            runs_.push_back({"", s.bold, s.italic, s.underline});
        }
        runs_.back().text += text;
    }

    // Text other than a "\uN" character: a fallback after a first half is
    // skipped; anything else (a byte, a line break, a tab) ends the pair
    // unfinished.
    void Text(const std::string& text) {
        if (pendingSkip_ == 0) EndUnfinishedPair();
        Emit(text);
    }

    void Char(unsigned char byte) { Text(orvalis::Cp1251ToUtf8(std::string(1, static_cast<char>(byte)))); }

    void EndUnfinishedPair() {
        if (highSurrogate_ == 0) return;
        highSurrogate_ = 0;
        std::string text;
        AppendUtf8(text, 0xFFFD);
        // The replacement stands for the half itself, never for a fallback.
        const int skip = pendingSkip_;
        pendingSkip_ = 0;
        Emit(text);
        pendingSkip_ = skip;
    }

    void Codepoint(char32_t cp) {
        if (State().skip) return;  // nothing of it shows, a half neither
        // A character beyond the basic plane comes as two halves (UTF-16).
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            EndUnfinishedPair();
            highSurrogate_ = cp;
            return;
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            // 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a second half
            // with no first becomes U+FFFD.
            cp = highSurrogate_ != 0 ? 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (cp - 0xDC00) : 0xFFFD;
            highSurrogate_ = 0;
        } else {
            EndUnfinishedPair();
        }
        std::string text;
        AppendUtf8(text, cp);
        Emit(text);
    }

    void ControlSymbolOrWord() {
        if (pos_ >= in_.size()) return;
        const char c = in_[pos_];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter) {
            ++pos_;
            switch (c) {
                case '\\':
                case '{':
                case '}': Text(std::string(1, c)); break;
                case '\'':
                    if (pos_ + 1 < in_.size() && IsHex(in_[pos_]) && IsHex(in_[pos_ + 1])) {
                        Char(static_cast<unsigned char>(HexValue(in_[pos_]) * 16 + HexValue(in_[pos_ + 1])));
                        pos_ += 2;
                    } else {
                        while (pos_ < in_.size() && IsHex(in_[pos_])) ++pos_;  // a broken escape is dropped
                    }
                    break;
                case '*': State().skip = true; break;  // an ignorable destination
                case '~': Codepoint(0xA0); break;
                case '_': Text("-"); break;
                case '\r':
                // For a backslash before CR LF the CR gives the line break here, and the LF left
                // over is passed over by Read as a bare line end, so one break results.
                case '\n': Text("\n"); break;
                default: break;  // "\-" optional hyphen and the like
            }
            return;
        }
        std::string word;
        while (pos_ < in_.size() && ((in_[pos_] >= 'a' && in_[pos_] <= 'z') || (in_[pos_] >= 'A' && in_[pos_] <= 'Z'))) {
            word += in_[pos_++];
        }
        bool hasParam = false;
        bool negative = false;
        long param = 0;
        if (pos_ < in_.size() && in_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
            hasParam = true;
            if (param < 1000000) param = param * 10 + (in_[pos_] - '0');
            ++pos_;
        }
        if (negative) param = -param;
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;  // the delimiter belongs to the word
        Word(word, hasParam, param);
    }

    void Word(const std::string& word, bool hasParam, long param) {
        GroupState& s = State();
        // True for \b and \b1, false for \b0.
        const bool on = !hasParam || param != 0;
        if (groupStart_ && SkippedDestinations().count(word)) {
            s.skip = true;
            return;
        }
        if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") Text("\n");
        else if (word == "tab" || word == "cell") Text("\t");
        else if (word == "b") s.bold = on;
        else if (word == "i") s.italic = on;
        else if (word == "ul") s.underline = on;
        else if (word == "ulnone") s.underline = false;
        else if (word == "plain") s.bold = s.italic = s.underline = false;
        else if (word == "uc" && hasParam) s.ucSkip = static_cast<int>(param < 0 ? 0 : param);
        else if (word == "u" && hasParam) {
            // The parameter is a UTF-16 unit, written signed; anything wider is no character.
            const bool unit = param >= -32768 && param <= 65535;
            // Fall-backs left out before it are over.
            pendingSkip_ = 0;
            Codepoint(unit ? static_cast<char32_t>(param < 0 ? param + 65536 : param) : 0xFFFD);
            // The fall-back characters that follow stand for the same one.
            if (!s.skip) pendingSkip_ = s.ucSkip;
        } else if (word == "emdash") Codepoint(0x2014);
        else if (word == "endash") Codepoint(0x2013);
        else if (word == "bullet") Codepoint(0x2022);
        else if (word == "lquote") Codepoint(0x2018);
        else if (word == "rquote") Codepoint(0x2019);
        else if (word == "ldblquote") Codepoint(0x201C);
        else if (word == "rdblquote") Codepoint(0x201D);
    }

    std::string_view in_;
    size_t pos_ = 0;
    std::vector<GroupState> stack_;
    std::vector<TRtfRun> runs_;
    bool groupStart_ = false;
    int pendingSkip_ = 0;
    // First half of a UTF-16 pair waiting for its second; 0 means none.
    char32_t highSurrogate_ = 0;
};

}  // namespace

std::vector<TRtfRun> ReadRtf(std::string_view bytes) { return Reader(bytes).Read(); }

}  // namespace tarvos
