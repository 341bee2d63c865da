#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
// setup writes. Every read goes to the file for that one value (unless
// held, see Hold); every write goes to the file at once. Missing file, section or key give the default.
// Nothing here raises: a write that fails returns false, and the installer
// goes on and names the file on its finish page.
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

    // While held, reads go to the file parsed once, parsed again only when
    // another file stands at its path (every write here replaces it) or its
    // size changed: a walk over thousands of sections costs one parse, not
    // one per value.
    void Hold(bool hold);

private:
    // The file parsed, while held; nullptr otherwise.
    orvalis::IniFile* Held() const;

    std::unique_ptr<orvalis::PrivateProfile> profile_;
    orvalis::FileSystem& fs_;
    std::string section_;
    bool holding_ = false;
    mutable std::unique_ptr<orvalis::IniFile> held_;
    mutable std::optional<std::array<std::uint64_t, 3>> heldId_;  // device, inode, size
};

// An INI file that one writer fills value by value, such as the uninstall
// record. The record is kept in memory and goes to the file when the writer
// asks (Flush, Finish), each time as a whole new file put in place by
// rename and synced, so that a reader never meets a partial file and a
// failed write leaves the file that was there. Each write is the record so
// far completed by `complete` (counts, names, what the writer is about to
// do) on a copy, or on the record itself at the end. Keys already in the
// file stay; a file that is a link is replaced, not read; a file that is
// there but cannot be read is never written (it stays whole). Nothing here
// raises.
class TRecordIni {
public:
    // Adds to a copy of the record what makes it whole; `final` at the end.
    using Completion = std::function<void(orvalis::IniFile& ini, bool final)>;

    TRecordIni(const std::string& fileName, std::string section, orvalis::FileSystem& fs, Completion complete);
    TRecordIni(const TRecordIni&) = delete;
    TRecordIni& operator=(const TRecordIni&) = delete;
    ~TRecordIni();

    const std::string& FileName() const { return fileName_; }
    void SetSection(std::string section) { section_ = std::move(section); }

    void WriteText(const std::string& key, const std::string& value);
    void WriteInteger(const std::string& key, std::int64_t value);
    // Writes the record so far, completed on a copy; false when it could
    // not be written (the file then holds what was there).
    bool Flush();
    // Completes the record itself and writes it; false when it could not be
    // written (the file then holds the last flush or what was there).
    bool Finish();

    // The record as it was before this writer (empty when there was none).
    const orvalis::IniFile& Before() const { return *before_; }

private:
    bool WriteRecord(bool final);

    std::string fileName_;
    orvalis::FileSystem& fs_;
    Completion complete_;
    std::unique_ptr<orvalis::IniFile> ini_;
    std::unique_ptr<orvalis::IniFile> before_;
    std::string section_;
    bool readable_ = true;
};

}  // namespace tarvos
