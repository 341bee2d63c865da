/*
 * Gives the installer two ways to an INI file. TProfileIni goes to the file for each value, or
 * reads from a parsed copy while held, and turns a failed write into false. TRecordIni gathers its
 * values in memory and puts the whole text out only on Flush or Finish, both through WriteRecord.
 */
#include "installer/profile_ini.h"

#include <cstdint>
#include <exception>

#include "platform/error.h"
#include "platform/ini_file.h"

namespace tarvos {

TProfileIni::TProfileIni(const std::string& fileName, std::string section)
    : TProfileIni(fileName, std::move(section), orvalis::FileSystem::Default()) {}

// The file system is kept by reference and must outlive this object.
TProfileIni::TProfileIni(const std::string& fileName, std::string section, orvalis::FileSystem& fs)
    : profile_(std::make_unique<orvalis::PrivateProfile>(fileName, fs)), fs_(fs), section_(std::move(section)) {}

// Defined here, where PrivateProfile and IniFile are complete types; the header only declares
// them, and unique_ptr needs the whole type to delete.
TProfileIni::~TProfileIni() = default;

const std::string& TProfileIni::FileName() const { return profile_->FileName(); }

// Either way the parsed copy is dropped, so calling Hold(true) again makes the next read parse
// afresh.
void TProfileIni::Hold(bool hold) {
    holding_ = hold;
    held_.reset();
    heldId_.reset();
}

// The pointer is good only until the next write, Hold or read, since each of these may drop or
// replace the copy.
orvalis::IniFile* TProfileIni::Held() const {
    if (!holding_) return nullptr;
    std::optional<std::array<std::uint64_t, 3>> id;
    // The status is taken before the parse: if another file takes the place in between, the copy
    // carries the old identity and the next read parses again.
    if (const auto status = fs_.StatusOf(FileName())) id = std::array<std::uint64_t, 3>{status->device, status->inode, status->size};
    // When the file has no status, both identities can be empty and equal; the test of `held_` is
    // what then brings about the first parse.
    if (!held_ || id != heldId_) {
        held_ = std::make_unique<orvalis::IniFile>(FileName(), fs_);
        heldId_ = id;
    }
    return held_.get();
}

std::string TProfileIni::ReadText(const std::string& key, const std::string& def) const {
    if (orvalis::IniFile* ini = Held()) {
        // Cut as a read of the file alone cuts it.
        ini->SetValueLimit(orvalis::kMaxValueLength);
        std::string text = ini->ReadString(section_, key, def);
        // The limit is lifted again because the same copy serves the later reads.
        ini->SetValueLimit(SIZE_MAX);
        return text;
    }
    return profile_->ReadString(section_, key, def);
}

std::int32_t TProfileIni::ReadInteger(const std::string& key, std::int32_t def) const {
    if (const orvalis::IniFile* ini = Held()) return ini->ReadInteger(section_, key, def);
    return profile_->ReadInteger(section_, key, def);
}

bool TProfileIni::ReadBool(const std::string& key, bool def) const {
    if (const orvalis::IniFile* ini = Held()) return ini->ReadBool(section_, key, def);
    return profile_->ReadBool(section_, key, def);
}

bool TProfileIni::WriteText(const std::string& key, const std::string& value) {
    // Dropped before the write and whatever its outcome, so the next held read parses what the
    // file then holds.
    held_.reset();
    try {
        profile_->WriteString(section_, key, value);
        return true;
    } catch (const std::exception&) {
        // The installation goes on; the caller notes the failure.
        return false;
    }
}

bool TProfileIni::WriteInteger(const std::string& key, std::int64_t value) {
    held_.reset();
    try {
        profile_->WriteInteger(section_, key, value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string> TProfileIni::Sections() const {
    if (const orvalis::IniFile* ini = Held()) return ini->ReadSections();
    return profile_->ReadSections();
}

TRecordIni::TRecordIni(const std::string& fileName, std::string section, orvalis::FileSystem& fs,
                       Completion complete)
    : fileName_(fileName),
      fs_(fs),
      complete_(std::move(complete)),
      ini_(std::make_unique<orvalis::IniFile>()),
      before_(std::make_unique<orvalis::IniFile>()),
      section_(std::move(section)) {
    // A link in its place is replaced by the record, never read through.
    if (fs_.IsLink(fileName_) || !fs_.FileExists(fileName_)) return;
    // The text is parsed twice because `ini_` takes the writes to come, while `before_` must keep
    // the earlier state for Before().
    try {
        const std::string text = fs_.ReadFile(fileName_);
        ini_->SetText(text);
        before_->SetText(text);
    } catch (const orvalis::Error&) {
        // From here on WriteRecord refuses: the record in memory lacks the entries that could not
        // be read, and writing it would lose them.
        readable_ = false;
    }
}

TRecordIni::~TRecordIni() = default;

void TRecordIni::WriteText(const std::string& key, const std::string& value) {
    // Reaches memory only; the file changes at the next Flush or Finish.
    ini_->WriteString(section_, key, value);
}

void TRecordIni::WriteInteger(const std::string& key, std::int64_t value) { WriteText(key, std::to_string(value)); }

bool TRecordIni::WriteRecord(bool final) {
    if (!readable_) return false;
    std::string text;
    if (final) {
        // The completion works on `ini_` itself here, so what it adds stays in the record and
        // would be part of any later write.
        if (complete_) complete_(*ini_, true);
        text = ini_->Text();
    } else {
        // What the completion adds may hold only for this save, such as entries planned and later
        // taken back; on a copy it never gets into `ini_`.
        orvalis::IniFile copy;
        copy.SetText(ini_->Text());
        if (complete_) complete_(copy, false);
        text = copy.Text();
    }
    try {
        // Synced: what the record promises must outlive a crash of the
        // machine as long as the files it covers do.
        fs_.ReplaceFile(fileName_, text);
        return true;
    } catch (const orvalis::Error&) {
        // The values are still in `ini_`, so a later call can try again with nothing lost.
        return false;
    }
}

bool TRecordIni::Flush() { return WriteRecord(false); }

bool TRecordIni::Finish() { return WriteRecord(true); }

}  // namespace tarvos
