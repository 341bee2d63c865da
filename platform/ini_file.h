#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace orvalis {

// INI text as the programs' files hold it (project file, statistics file,
// window settings file, setup description, uninstall record):
//   - code page 1251 on disk, UTF-8 in this interface;
//   - lines end with CR LF when written; LF or CR LF is accepted on reading;
//   - "[name]" starts a section, "key=value" is an entry, any other line
//     (blank, ";" comment, junk) is kept as it stands and otherwise ignored;
//   - section and key names compare without regard to letter case (Latin and
//     Cyrillic); with duplicates the first section and the first key win;
//   - a value is read with the blanks around it removed, then one pair of
//     enclosing quotes ("..." or '...') removed; IniFile gives it whole (the
//     size of the text bounds it), PrivateProfile cuts it to
//     kMaxValueLength characters as the profile functions do;
//   - integers are written in decimal and read as decimal, or hexadecimal
//     after "0x", "0X" or "$"; anything else reads as the default;
//   - flags are written as "1" and "0" and read as an integer that is not 0;
//   - writing an existing key changes its line in place; a new key goes after
//     the last line of its section, a new section at the end of the file.
// Reading never fails, whatever bytes the text holds.

inline constexpr const char* IniTextTooLargeMessage = "Текст слишком велик: в нём слишком много строк";

// The longest value that reading through PrivateProfile returns, in
// characters.
inline constexpr std::size_t kMaxValueLength = 2047;

// The parsed text of one INI file, held in memory. IniFile reads it from a
// file and writes it back as a whole; PrivateProfile (below) goes to the file
// for every value.
//
// Not synchronised: one thread at a time may use an object.
class IniFile {
public:
    // An empty text that belongs to no file (UpdateFile refuses).
    IniFile();
    // Reads `path` now. A missing or unreadable file gives an empty text, as
    // reading a profile does; UpdateFile later creates the file.
    explicit IniFile(std::string path, FileSystem& fs = FileSystem::Default());
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;
    IniFile(IniFile&&) noexcept;
    IniFile& operator=(IniFile&&) noexcept;
    ~IniFile();

    // Replaces the whole text by `bytes` (code page 1251, any bytes at all).
    void SetText(std::string_view bytes);
    // The same, for a text from outside that must not take more than about
    // `max_memory` bytes once parsed: a larger one (for instance millions of
    // blank lines, which cost far more parsed than on disk) leaves the text
    // empty and raises Error(IniTextTooLargeMessage).
    void SetText(std::string_view bytes, std::size_t max_memory);
    // About the most memory that parsing `bytes` takes at once: what the
    // bound of SetText is checked against.
    static std::size_t ParsedMemory(std::string_view bytes);
    // The whole text as written to disk: code page 1251, every line ending
    // with CR LF. Lines that were not changed keep their bytes.
    std::string Text() const;

    // The file this text belongs to (empty for none).
    const std::string& FileName() const { return path_; }

    // Values read from now on are cut to `length` characters (whole by
    // default).
    void SetValueLimit(std::size_t length) { value_limit_ = length; }

    // Writes Text() to FileName() by atomic replacement: on failure the file
    // keeps its previous contents and Error("Unable to write to <path>: ...")
    // is raised. Raises the same error when the text belongs to no file.
    void UpdateFile();

    // The value of `key` in `section`, read as the header describes, or
    // `default_value` when the section or key is missing.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view default_value) const;
    // The value read as an integer, or `default_value` when it is missing or
    // not an integer in the range of a signed 32-bit number (hexadecimal up
    // to 8 digits, taken as the 32-bit pattern: "0xFFFFFFFF" is -1).
    std::int32_t ReadInteger(std::string_view section, std::string_view key,
                             std::int32_t default_value) const;
    // ReadInteger with 1 or 0 as default, then "not 0".
    bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;

    // Sets the value of `key` in `section`, creating either as needed. A CR or
    // LF inside `value` is written as a blank, since it would end the line.
    // Raises Error for a name that cannot stand in an INI file: empty, with a
    // line break, a section name with "]", a key with "=" or starting with
    // "[" or ";", or a name with blanks around it.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int64_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;

    // The keys of `section` in file order (empty when it is missing).
    std::vector<std::string> ReadSection(std::string_view section) const;
    // Calls `visit` with every key of `section` in file order, as the text
    // holds it (code page 1251, repeated keys again), without copying: for a
    // walk over many keys. Nothing for a missing section.
    void VisitKeys(std::string_view section, const std::function<void(std::string_view)>& visit) const;
    // The section names in file order, each name once.
    std::vector<std::string> ReadSections() const;
    // Keys and values (read as ReadString reads them) of `section` in file order.
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(
        std::string_view section) const;

    // Removes every section of that name with all its lines. Missing: nothing.
    void EraseSection(std::string_view section);
    // Removes the key from the section. Missing: nothing.
    void DeleteKey(std::string_view section, std::string_view key);

private:
    struct Line;
    struct Section;

    Section* FindSection(std::string_view folded) const;
    const Line* FindLine(std::string_view section, std::string_view key) const;
    void RebuildSectionIndex() const;

    std::string path_;
    FileSystem* fs_ = nullptr;
    std::size_t value_limit_ = SIZE_MAX;
    std::vector<Line> preamble_;  // lines before the first section
    std::vector<std::unique_ptr<Section>> sections_;
    mutable std::unordered_map<std::string, Section*> section_index_;
    mutable bool section_index_valid_ = true;
};

// Private-profile access: every read opens the file and looks the one value
// up (nothing is cached), every write reads the file, changes the value and
// replaces the file atomically. Missing file, section or key give defaults.
//
// Writes raise Error("Unable to write to <path>: ...") when the file cannot
// be replaced, or cannot be read although it exists (it is then not touched,
// so its other values are never lost). Any thread; concurrent writers of one
// file from several threads or processes may lose each other's changes, as
// with any profile file.
class PrivateProfile {
public:
    explicit PrivateProfile(std::string path, FileSystem& fs = FileSystem::Default());
    PrivateProfile(const PrivateProfile&) = delete;
    PrivateProfile& operator=(const PrivateProfile&) = delete;

    const std::string& FileName() const { return path_; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view default_value) const;
    std::int32_t ReadInteger(std::string_view section, std::string_view key,
                             std::int32_t default_value) const;
    bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;
    std::vector<std::string> ReadSection(std::string_view section) const;
    std::vector<std::string> ReadSections() const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int64_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);
    void EraseSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view key);

private:
    template <typename Change>
    void Update(Change change);

    std::string path_;
    FileSystem& fs_;
};

// `value` as a text to write so that reading gives it back unchanged: inside
// double quotes when reading would otherwise strip blanks at either end or a
// pair of enclosing quotes; as it stands otherwise, which older readers expect.
std::string IniQuoted(std::string_view value);

// Reads an integer as the INI files do (see IniFile::ReadInteger); false when
// `text` is not one. Exposed for texts that hold numbers in other places.
bool ParseIniInteger(std::string_view text, std::int32_t* value);

}  // namespace orvalis
