/*
 * Parses INI text into sections of lines, looks values up by name and changes them, and puts the
 * text together again. Each line keeps its raw bytes and marks its key and value by offsets into
 * them, so unchanged lines are written back byte for byte. Names are converted to code page 1251
 * and folded before lookup, which goes through a section index and, for large sections, a key
 * index; both map a name to its first occurrence and must be dropped or extended when positions or
 * pointers change. IniFile keeps the parsed text between calls, while PrivateProfile builds a
 * fresh one for each operation.
 */
#include "platform/ini_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <unordered_set>

#include "platform/cp1251.h"
#include "platform/error.h"

namespace orvalis {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the bytes of `s`, not a copy; Line::Parse relies on this to work out
// the key's offset. An all-blank input gives an empty view.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool HasEnclosingQuotes(std::string_view v) {
    // The size check keeps a lone quote character from counting as both ends of a pair, and keeps
    // `size() - 2` in CookValue from wrapping round.
    return v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
}

// The stored bytes of a value as reading returns them (still code page 1251).
std::string_view CookValue(std::string_view raw, std::size_t limit = SIZE_MAX) {
    // The order matters: blanks outside the quotes go first, blanks inside them stay, and the
    // limit applies to what is left. One pass removes one pair only, so ""a"" in double quotes
    // gives "a" with its quotes. The limit counts bytes, which are characters in this single-byte
    // code page.
    std::string_view v = Trim(raw);
    if (HasEnclosingQuotes(v)) v = v.substr(1, v.size() - 2);
    if (v.size() > limit) v = v.substr(0, limit);
    return v;
}

// Names as stored and compared: code page 1251, folded case.
std::string FoldName(std::string_view utf8_name) {
    return Cp1251FoldCase(Utf8ToCp1251(utf8_name));
}

void CheckSectionName(std::string_view name) {
    // Reading trims the name and ends it at the first "]", so a name with outer blanks or a "]"
    // could be written but would not be found again under the same name. Equal sizes before and
    // after Trim mean there was nothing to trim.
    const bool bad = name.empty() || Trim(name).size() != name.size() ||
                     name.find_first_of("]\r\n") != std::string_view::npos;
    if (bad) throw Error("Недопустимое имя раздела INI: \"" + std::string(name) + "\"");
}

void CheckKeyName(std::string_view name) {
    // Each refused form would be parsed as something else: a leading "[" as a section line, a
    // leading ";" as a comment, and "a=b" with value 1 as key "a" with value "b=1".
    const bool bad = name.empty() || Trim(name).size() != name.size() ||
                     name.front() == '[' || name.front() == ';' ||
                     name.find_first_of("=\r\n") != std::string_view::npos;
    if (bad) throw Error("Недопустимое имя ключа INI: \"" + std::string(name) + "\"");
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// One added pair is exactly what CookValue takes off again, so quotes already inside need no
// escaping: 'x' with its single quotes is stored as "'x'" and read back as 'x'. WriteString does
// not call this, so a caller who needs outer blanks or quotes kept applies it to the value first.
std::string IniQuoted(std::string_view value) {
    if (Trim(value).size() == value.size() && !HasEnclosingQuotes(value)) return std::string(value);
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted.append("\"").append(value).append("\"");
    return quoted;
}

// `*value` is set only when the result is true. Blanks are not skipped here; ReadInteger passes a
// value that CookValue has already trimmed. The sign comes before the prefix, as in "-0x10" or
// "-$10", both -16.
bool ParseIniInteger(std::string_view text, std::int32_t* value) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::int64_t result = 0;
    if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
    } else if (!s.empty() && s[0] == '$') {
        s.remove_prefix(1);
    } else {
        // Reached for an empty text and for a sign alone, neither of which is a number.
        if (s.empty()) return false;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            result = result * 10 + (c - '0');
            // Stops before the 64-bit sum could overflow on a long run of digits. One more than
            // INT32_MAX must pass here, because "-2147483648" collects 2147483648 before the sign
            // is applied; without the sign the range check below refuses it.
            if (result > std::int64_t{INT32_MAX} + 1) return false;
        }
        if (negative) result = -result;
        if (result < INT32_MIN || result > INT32_MAX) return false;
        *value = static_cast<std::int32_t>(result);
        return true;
    }
    // Hexadecimal: the 32-bit pattern, as the profile functions take it.
    while (s.size() > 8 && s.front() == '0') s.remove_prefix(1);
    // Leading zeros were dropped first, so "0x000000001" (nine digits) still reads as 1, while
    // nine significant digits are refused. A bare "0x" or "$" leaves nothing and is refused too.
    if (s.empty() || s.size() > 8) return false;
    std::uint32_t bits = 0;
    for (char c : s) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        bits = (bits << 4) | static_cast<std::uint32_t>(d);
    }
    // Negation in unsigned arithmetic wraps modulo 2^32 and is defined for every pattern: "-0x1"
    // gives 0xFFFFFFFF, which is -1, and "-0x80000000" stays INT32_MIN.
    if (negative) bits = 0u - bits;
    *value = static_cast<std::int32_t>(bits);
    return true;
}

// One line of the text, code page 1251 bytes without its line end.
struct IniFile::Line {
    // The fields below are offsets into this string, not views, so they stay right when a Line is
    // moved as its vector grows or is shifted by an insertion.
    std::string raw;
    bool is_entry = false;
    std::size_t key_begin = 0;
    std::size_t key_length = 0;
    std::size_t value_begin = 0;  // just after "="

    std::string_view Key() const { return std::string_view(raw).substr(key_begin, key_length); }
    std::string_view RawValue() const { return std::string_view(raw).substr(value_begin); }

    // Lines without "=", with nothing but blanks before it, or starting with ";" after any blanks
    // stay non-entries: they keep their raw bytes and lookups pass over them.
    static Line Parse(std::string_view text) {
        Line line;
        line.raw = std::string(text);
        const std::string_view t = Trim(text);
        if (t.empty() || t.front() == ';') return line;
        const auto eq = text.find('=');
        if (eq == std::string_view::npos) return line;
        const std::string_view key = Trim(text.substr(0, eq));
        if (key.empty()) return line;
        line.is_entry = true;
        // `key` is a view into `text`, so the pointer difference is its offset, and `raw` holds
        // the same bytes. For "  Name = 5" this gives key_begin 2, key_length 4 and value_begin 8;
        // the raw value " 5" is trimmed only on reading.
        line.key_begin = static_cast<std::size_t>(key.data() - text.data());
        line.key_length = key.size();
        line.value_begin = eq + 1;
        return line;
    }

    // `key_begin` stays 0 as the key opens the line. Both arguments are already code page 1251 and
    // go in unchecked; WriteString does the checks before it comes here.
    static Line Entry(std::string_view key, std::string_view value) {
        Line line;
        line.raw.reserve(key.size() + 1 + value.size());
        line.raw.append(key).append("=").append(value);
        line.is_entry = true;
        line.key_length = key.size();
        line.value_begin = key.size() + 1;
        return line;
    }

    // Cuts just after "=", so the key's spelling and the blanks around it survive but blanks after
    // "=" do not: "  Name = 5" set to 7 becomes "  Name =7". The key does not change, so a key
    // index stays valid. Meant for entries only, since value_begin is 0 on other lines.
    void SetValue(std::string_view value) {
        raw.resize(value_begin);
        raw.append(value);
    }
};

// IniFile owns each Section through a unique_ptr, so its address holds while the vector of
// sections grows or the IniFile is moved; the section index stores these addresses. `folded` is
// the name as compared, `name` as reported, and `header` as written out.
struct IniFile::Section {
    std::string header;  // the "[name]" line as it stands
    std::string name;    // code page 1251, as written
    std::string folded;
    std::vector<Line> lines;

    // Large sections get an index of their keys (folded key -> first line).
    static constexpr std::size_t kIndexFrom = 16;
    mutable std::unordered_map<std::string, std::size_t> key_index;
    // Filled in by const lookups, so even calls that only read can change the object. It must go
    // false whenever an entry changes its position in `lines` or is removed.
    mutable bool key_index_valid = false;

    const Line* Find(std::string_view folded_key) const {
        const std::size_t i = FindIndex(folded_key);
        return i == lines.size() ? nullptr : &lines[i];
    }

    // Returns lines.size() when the key is missing. `folded_key` must already be in folded code
    // page 1251, as FoldName gives it.
    std::size_t FindIndex(std::string_view folded_key) const {
        if (lines.size() < kIndexFrom) {
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const Line& l = lines[i];
                // Folding works within a single-byte code page and keeps the length, so comparing
                // lengths first spares most lines the cost of building a folded copy.
                if (l.is_entry && l.key_length == folded_key.size() &&
                    Cp1251FoldCase(l.Key()) == folded_key) {
                    return i;
                }
            }
            return lines.size();
        }
        if (!key_index_valid) {
            key_index.clear();
            for (std::size_t i = 0; i < lines.size(); ++i) {
                // emplace leaves an existing key alone, so a repeated key keeps its first
                // position, the same one the scan of small sections finds.
                if (lines[i].is_entry) key_index.emplace(Cp1251FoldCase(lines[i].Key()), i);
            }
            key_index_valid = true;
        }
        const auto it = key_index.find(std::string(folded_key));
        return it == key_index.end() ? lines.size() : it->second;
    }

    void Append(Line line, std::string folded_key) {
        // After the last line that is not blank, so a blank line that parts
        // this section from the next stays at its end.
        std::size_t at = lines.size();
        while (at > 0 && Trim(lines[at - 1].raw).empty()) --at;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
        // `lines` already includes the new line here, so its last position is size() - 1. Landing
        // earlier means trailing blank lines moved down, and the index is rebuilt at the next
        // lookup. At the very end nothing else moved, so a valid index only needs the new key.
        if (at != lines.size() - 1) {
            key_index_valid = false;
        } else if (key_index_valid) {
            key_index.emplace(std::move(folded_key), at);
        }
    }
};

// The constructors, moves and destructor are defined here because Line and Section are complete
// only in this file, and the members that hold them need the full types to destroy them.
IniFile::IniFile() = default;

// Only the address of `fs` is kept, so the FileSystem must outlive this object if UpdateFile is to
// be called.
IniFile::IniFile(std::string path, FileSystem& fs) : path_(std::move(path)), fs_(&fs) {
    std::string bytes;
    try {
        bytes = fs.ReadFile(path_);
    } catch (const Error&) {
        // A missing or unreadable file reads as empty, as a profile does.
    }
    SetText(bytes);
}

IniFile::IniFile(IniFile&&) noexcept = default;
IniFile& IniFile::operator=(IniFile&&) noexcept = default;
IniFile::~IniFile() = default;

namespace {

// What a string of `size` bytes takes beyond its own object.
std::size_t HeapOf(std::size_t size) { return size < 16 ? 0 : size + 1; }

// Calls line(text) for every line of `bytes`, without its line end.
template <typename F>
void ForEachLine(std::string_view bytes, F&& line) {
    std::size_t pos = 0;
    // A text that ends with a line end yields no empty line after it, so parsing and writing again
    // adds none. At most one CR is taken off before the LF; other CRs remain part of the line.
    // "a\r\nb" gives "a" and "b".
    while (pos < bytes.size()) {
        auto end = bytes.find('\n', pos);
        const std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view text = bytes.substr(pos, end - pos);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        pos = next;
        line(text);
    }
}

// Used both for measuring and for parsing, so the two passes split the text into the same
// sections. No "]" is required.
bool IsSectionLine(std::string_view text) {
    const std::string_view t = Trim(text);
    return !t.empty() && t.front() == '[';
}

}  // namespace

// Replays the allocations of SetText without making them. `used` is what is held at a given moment
// and `peak` the highest level reached, which includes the moments when a growing vector holds two
// blocks.
std::size_t IniFile::ParsedMemory(std::string_view bytes) {
    constexpr std::size_t kIndexCost = 64;  // a node of an unordered_map
    constexpr std::size_t kSectionCost = sizeof(Section) + 2 * sizeof(std::unique_ptr<Section>) + kIndexCost;
    std::size_t used = 0, peak = 0;
    bool in_section = false;
    // The lines of the current section (or of the preamble) and the
    // capacity their vector has grown to, doubling as it does.
    std::size_t lines = 0, capacity = 0;
    ForEachLine(bytes, [&](std::string_view text) {
        if (IsSectionLine(text)) {
            // One string for the header as it stands, then three bounded by the trimmed line: the
            // name, its folded form and the key in the section index.
            used += kSectionCost + HeapOf(text.size()) + 3 * HeapOf(Trim(text).size());
            peak = std::max(peak, used);
            in_section = true;
            // The next section starts with an empty vector of its own; what the earlier ones took
            // stays in `used`.
            lines = capacity = 0;
            return;
        }
        std::size_t cost = HeapOf(text.size());
        // Counts the index in advance, although it is made only at the first lookup in the
        // section. The preamble is never searched and has none.
        if (in_section && lines + 1 >= Section::kIndexFrom) {
            // An entry of a large section also gets a place in its key index.
            const std::string_view t = Trim(text);
            const auto eq = text.find('=');
            if (!t.empty() && t.front() != ';' && eq != std::string_view::npos) {
                const std::size_t key_length = Trim(text.substr(0, eq)).size();
                if (key_length > 0) cost += kIndexCost + HeapOf(key_length);
            }
        }
        if (lines == capacity) {
            // A full vector moves to a block twice its size, holding the old
            // block until it has.
            const std::size_t grown = std::max<std::size_t>(1, 2 * capacity);
            // `used` still includes the old block, so the sum covers both. Going from 4 to 8
            // lines, the peak is tested with 8 more Lines, and then only 4 are added to `used`, as
            // the old block is released.
            peak = std::max(peak, used + grown * sizeof(Line));
            used += (grown - capacity) * sizeof(Line);
            capacity = grown;
        }
        used += cost;
        peak = std::max(peak, used);
        ++lines;
    });
    return peak;
}

void IniFile::SetText(std::string_view bytes, std::size_t max_memory) {
    // Measured before anything is made, so a refused text costs no memory.
    if (max_memory != SIZE_MAX && ParsedMemory(bytes) > max_memory) {
        // The previous text goes too, so a caller who catches the error holds an empty text, not
        // the old one. The index is marked valid because an empty map matches an empty list of
        // sections.
        preamble_.clear();
        sections_.clear();
        section_index_.clear();
        section_index_valid_ = true;
        throw Error(IniTextTooLargeMessage);
    }
    SetText(bytes);
}

void IniFile::SetText(std::string_view bytes) {
    preamble_.clear();
    sections_.clear();
    section_index_.clear();
    section_index_valid_ = true;
    // Points at the Section on the heap, so it stays good when `sections_` reallocates.
    Section* current = nullptr;
    ForEachLine(bytes, [&](std::string_view text) {
        if (IsSectionLine(text)) {
            const std::string_view t = Trim(text);
            auto section = std::make_unique<Section>();
            section->header = std::string(text);
            std::string_view name = t.substr(1);
            // Without a "]" find gives npos and the rest of the line is the name. "[ Main ] x" and
            // "[Main" both give "Main", while the header keeps the line as written.
            name = Trim(name.substr(0, name.find(']')));
            section->name = std::string(name);
            section->folded = Cp1251FoldCase(name);
            current = section.get();
            // For a repeated name emplace changes nothing, so lookups go on finding the first
            // section. The later one still gets its own lines and is written out by Text.
            section_index_.emplace(current->folded, current);
            sections_.push_back(std::move(section));
            return;
        }
        Line line = Line::Parse(text);
        if (current == nullptr) {
            line.is_entry = false;  // keys before any section belong to none
            preamble_.push_back(std::move(line));
        } else {
            current->lines.push_back(std::move(line));
        }
    });
}

// Adds up the exact size first, two bytes more per line for CR LF, so the string is allocated
// once. A last line that had no line end gains one.
std::string IniFile::Text() const {
    std::string out;
    std::size_t size = 0;
    for (const Line& l : preamble_) size += l.raw.size() + 2;
    for (const auto& s : sections_) {
        size += s->header.size() + 2;
        for (const Line& l : s->lines) size += l.raw.size() + 2;
    }
    out.reserve(size);
    for (const Line& l : preamble_) out.append(l.raw).append("\r\n");
    for (const auto& s : sections_) {
        out.append(s->header).append("\r\n");
        for (const Line& l : s->lines) out.append(l.raw).append("\r\n");
    }
    return out;
}

void IniFile::UpdateFile() {
    if (fs_ == nullptr || path_.empty()) throw Error("Unable to write to " + path_);
    try {
        fs_->ReplaceFile(path_, Text());
    } catch (const Error& e) {
        throw Error("Unable to write to " + path_ + ": " + e.what());
    }
}

void IniFile::RebuildSectionIndex() const {
    section_index_.clear();
    // Walks the sections in file order, so with duplicates the first one enters the map, as in
    // SetText.
    for (const auto& s : sections_) section_index_.emplace(s->folded, s.get());
    section_index_valid_ = true;
}

IniFile::Section* IniFile::FindSection(std::string_view folded) const {
    if (!section_index_valid_) RebuildSectionIndex();
    const auto it = section_index_.find(std::string(folded));
    return it == section_index_.end() ? nullptr : it->second;
}

// The pointer goes into the section's vector of lines and holds only until those lines change.
const IniFile::Line* IniFile::FindLine(std::string_view section, std::string_view key) const {
    const Section* s = FindSection(FoldName(section));
    return s == nullptr ? nullptr : s->Find(FoldName(key));
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view default_value) const {
    const Line* line = FindLine(section, key);
    // The default comes back exactly as given: it is not trimmed, unquoted, converted or cut to
    // the limit.
    if (line == nullptr) return std::string(default_value);
    return Cp1251ToUtf8(CookValue(line->RawValue(), value_limit_));
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int32_t default_value) const {
    const Line* line = FindLine(section, key);
    std::int32_t value;
    // Takes the value without `value_limit_`, so a cut can't turn a long text into a different
    // number. `value` is set only on success, and it is read only then.
    if (line == nullptr || !ParseIniInteger(CookValue(line->RawValue()), &value)) {
        return default_value;
    }
    return value;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key,
                       bool default_value) const {
    // "2" and "-1" read as true; a word such as "true" is not an integer and gives the default.
    return ReadInteger(section, key, default_value ? 1 : 0) != 0;
}

void IniFile::WriteString(std::string_view section, std::string_view key,
                          std::string_view value) {
    // Both names are checked before anything is touched, so a refused name leaves the text
    // unchanged, with no empty section created.
    CheckSectionName(section);
    CheckKeyName(key);
    std::string bytes = Utf8ToCp1251(value);
    // Each character is replaced by itself, so a CR LF pair becomes two blanks.
    std::replace(bytes.begin(), bytes.end(), '\r', ' ');
    std::replace(bytes.begin(), bytes.end(), '\n', ' ');

    const std::string section_bytes = Utf8ToCp1251(section);
    std::string folded_section = Cp1251FoldCase(section_bytes);
    Section* s = FindSection(folded_section);
    if (s == nullptr) {
        auto created = std::make_unique<Section>();
        created->header = "[" + section_bytes + "]";
        created->name = section_bytes;
        created->folded = folded_section;
        s = created.get();
        // The pointer is taken before ownership moves into `sections_`, and stays good after it.
        // Adding at the end can't displace an earlier section of the same name, as there was none.
        if (section_index_valid_) section_index_.emplace(std::move(folded_section), s);
        sections_.push_back(std::move(created));
    }
    const std::string key_bytes = Utf8ToCp1251(key);
    std::string folded_key = Cp1251FoldCase(key_bytes);
    const std::size_t i = s->FindIndex(folded_key);
    if (i < s->lines.size()) {
        s->lines[i].SetValue(bytes);
    } else {
        s->Append(Line::Entry(key_bytes, bytes), std::move(folded_key));
    }
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int64_t value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

bool IniFile::SectionExists(std::string_view section) const {
    return FindSection(FoldName(section)) != nullptr;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
    return FindLine(section, key) != nullptr;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    if (const Section* s = FindSection(FoldName(section))) {
        std::unordered_set<std::string> seen;
        for (const Line& l : s->lines) {
            // The spelling returned is that of the first occurrence; insert reports false for a
            // later key that differs only in case.
            if (l.is_entry && seen.insert(Cp1251FoldCase(l.Key())).second) {
                keys.push_back(Cp1251ToUtf8(l.Key()));
            }
        }
    }
    return keys;
}

void IniFile::VisitKeys(std::string_view section, const std::function<void(std::string_view)>& visit) const {
    if (const Section* s = FindSection(FoldName(section))) {
        for (const Line& l : s->lines) {
            // The view points into the stored line, so `visit` must not change this object, and
            // must copy a key it wants to keep beyond later changes.
            if (l.is_entry) visit(l.Key());
        }
    }
}

std::vector<std::string> IniFile::ReadSections() const {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const auto& s : sections_) {
        if (seen.insert(s->folded).second) names.push_back(Cp1251ToUtf8(s->name));
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(
    std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> values;
    if (const Section* s = FindSection(FoldName(section))) {
        std::unordered_set<std::string> seen;
        for (const Line& l : s->lines) {
            if (l.is_entry && seen.insert(Cp1251FoldCase(l.Key())).second) {
                values.emplace_back(Cp1251ToUtf8(l.Key()),
                                    Cp1251ToUtf8(CookValue(l.RawValue(), value_limit_)));
            }
        }
    }
    return values;
}

void IniFile::EraseSection(std::string_view section) {
    const std::string folded = FoldName(section);
    const auto before = sections_.size();
    // All sections of the name go, not just the first, or a later duplicate would come into view
    // at the next lookup.
    std::erase_if(sections_, [&](const auto& s) { return s->folded == folded; });
    if (sections_.size() != before) {
        // The map holds bare pointers to Sections, some of them now destroyed. The next
        // FindSection rebuilds it.
        section_index_.clear();
        section_index_valid_ = false;
    }
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
    Section* s = FindSection(FoldName(section));
    if (s == nullptr) return;
    const std::string folded = FoldName(key);
    const auto before = s->lines.size();
    // Repeats of the key go as well, or the next one would take its place when read. Only the
    // first section of the name is searched, as in reading.
    std::erase_if(s->lines, [&](const Line& l) {
        return l.is_entry && l.key_length == folded.size() && Cp1251FoldCase(l.Key()) == folded;
    });
    if (s->lines.size() != before) s->key_index_valid = false;
}

PrivateProfile::PrivateProfile(std::string path, FileSystem& fs)
    : path_(std::move(path)), fs_(fs) {}

std::string PrivateProfile::ReadString(std::string_view section, std::string_view key,
                                       std::string_view default_value) const {
    IniFile ini(path_, fs_);
    // Applies to this read alone, since the IniFile lives only for the call. ReadInteger and
    // ReadBool below need no limit because integers are parsed from the whole value.
    ini.SetValueLimit(kMaxValueLength);
    return ini.ReadString(section, key, default_value);
}

std::int32_t PrivateProfile::ReadInteger(std::string_view section, std::string_view key,
                                         std::int32_t default_value) const {
    return IniFile(path_, fs_).ReadInteger(section, key, default_value);
}

bool PrivateProfile::ReadBool(std::string_view section, std::string_view key,
                              bool default_value) const {
    return IniFile(path_, fs_).ReadBool(section, key, default_value);
}

std::vector<std::string> PrivateProfile::ReadSection(std::string_view section) const {
    return IniFile(path_, fs_).ReadSection(section);
}

std::vector<std::string> PrivateProfile::ReadSections() const {
    return IniFile(path_, fs_).ReadSections();
}

template <typename Change>
void PrivateProfile::Update(Change change) {
    IniFile ini;
    const bool exists = fs_.FileExists(path_);
    if (exists) {
        try {
            // Reads the file itself and not through the IniFile constructor, which would take a
            // read failure for an empty text; replacing the file would then discard its other
            // values.
            ini.SetText(fs_.ReadFile(path_));
        } catch (const Error& e) {
            throw Error("Unable to write to " + path_ + ": " + e.what());
        }
    }
    change(ini);
    const std::string text = ini.Text();
    // An existing file is replaced even when its text has become empty or the change found nothing
    // to remove.
    if (!exists && text.empty()) return;  // erasing from no file creates none
    try {
        fs_.ReplaceFile(path_, text);
    } catch (const Error& e) {
        throw Error("Unable to write to " + path_ + ": " + e.what());
    }
}

void PrivateProfile::WriteString(std::string_view section, std::string_view key,
                                 std::string_view value) {
    // The lambda captures by reference, which is enough because Update calls it before returning.
    Update([&](IniFile& ini) { ini.WriteString(section, key, value); });
}

void PrivateProfile::WriteInteger(std::string_view section, std::string_view key,
                                  std::int64_t value) {
    Update([&](IniFile& ini) { ini.WriteInteger(section, key, value); });
}

void PrivateProfile::WriteBool(std::string_view section, std::string_view key, bool value) {
    Update([&](IniFile& ini) { ini.WriteBool(section, key, value); });
}

void PrivateProfile::EraseSection(std::string_view section) {
    Update([&](IniFile& ini) { ini.EraseSection(section); });
}

void PrivateProfile::DeleteKey(std::string_view section, std::string_view key) {
    Update([&](IniFile& ini) { ini.DeleteKey(section, key); });
}

}  // namespace orvalis
