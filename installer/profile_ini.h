#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvalis {
class FileSystem;
class IniFile;
class PrivateProfile;
}

namespace tarvos {

// One INI file of the installer with a current section: the setup
// description, a language file, the uninstall record, an INI file that a
// setup writes. Every read goes to the file for that one value; every write
// goes to the file at once. Missing file, section or key give the default.
// Nothing here raises: a write that fails is dropped, as the installer
// reports no failures.
class TProfileIni {
public:
    TProfileIni(const std::string& fileName, std::string section);
    TProfileIni(const std::string& fileName, std::string section, orvalis::FileSystem& fs);
    TProfileIni(const TProfileIni&) = delete;
    TProfileIni& operator=(const TProfileIni&) = delete;
    ~TProfileIni();

    const std::string& FileName() const;
    const std::string& Section() const { return section_; }
    void SetSection(std::string section) { section_ = std::move(section); }

    // At most 2047 characters.
    std::string ReadText(const std::string& key, const std::string& def = std::string()) const;
    std::int32_t ReadInteger(const std::string& key, std::int32_t def) const;
    // An integer with the default 1 or 0, true when not 0.
    bool ReadBool(const std::string& key, bool def) const;

    // Returns false when the value could not be written.
    bool WriteText(const std::string& key, const std::string& value);
    bool WriteInteger(const std::string& key, std::int64_t value);

    // The names of the file's sections, in file order.
    std::vector<std::string> Sections() const;

private:
    std::unique_ptr<orvalis::PrivateProfile> profile_;
    std::string section_;
};

// An INI file that one writer fills value by value, such as the uninstall
// record: the text is read once and kept in memory, and after each value
// the whole file is rewritten (by rename, never in place) without a sync,
// so every value is in the file when it has been set and a reader never
// meets a partial file. Sync() makes the file durable. Keys already in the
// file stay. Nothing here raises: a write that fails is dropped.
class TRecordIni {
public:
    TRecordIni(const std::string& fileName, std::string section, orvalis::FileSystem& fs);
    TRecordIni(const TRecordIni&) = delete;
    TRecordIni& operator=(const TRecordIni&) = delete;
    ~TRecordIni();

    void SetSection(std::string section) { section_ = std::move(section); }

    // Return false when the file could not be written.
    bool WriteText(const std::string& key, const std::string& value);
    bool WriteInteger(const std::string& key, std::int64_t value);
    bool Sync();

private:
    std::unique_ptr<orvalis::IniFile> ini_;
    orvalis::FileSystem& fs_;
    std::string section_;
};

}  // namespace tarvos
