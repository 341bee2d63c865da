#include "installer/profile_ini.h"

#include <exception>

#include "platform/error.h"
#include "platform/ini_file.h"

namespace tarvos {

TProfileIni::TProfileIni(const std::string& fileName, std::string section)
    : profile_(std::make_unique<orvalis::PrivateProfile>(fileName)), section_(std::move(section)) {}

TProfileIni::TProfileIni(const std::string& fileName, std::string section, orvalis::FileSystem& fs)
    : profile_(std::make_unique<orvalis::PrivateProfile>(fileName, fs)), section_(std::move(section)) {}

TProfileIni::~TProfileIni() = default;

const std::string& TProfileIni::FileName() const { return profile_->FileName(); }

std::string TProfileIni::ReadText(const std::string& key, const std::string& def) const {
    return profile_->ReadString(section_, key, def);
}

std::int32_t TProfileIni::ReadInteger(const std::string& key, std::int32_t def) const {
    return profile_->ReadInteger(section_, key, def);
}

bool TProfileIni::ReadBool(const std::string& key, bool def) const {
    return profile_->ReadBool(section_, key, def);
}

bool TProfileIni::WriteText(const std::string& key, const std::string& value) {
    try {
        profile_->WriteString(section_, key, value);
        return true;
    } catch (const std::exception&) {
        // The installation goes on; the caller notes the failure.
        return false;
    }
}

bool TProfileIni::WriteInteger(const std::string& key, std::int64_t value) {
    try {
        profile_->WriteInteger(section_, key, value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string> TProfileIni::Sections() const { return profile_->ReadSections(); }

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
    try {
        const std::string text = fs_.ReadFile(fileName_);
        ini_->SetText(text);
        before_->SetText(text);
    } catch (const orvalis::Error&) {
        readable_ = false;
    }
}

TRecordIni::~TRecordIni() = default;

void TRecordIni::WriteText(const std::string& key, const std::string& value) {
    ini_->WriteString(section_, key, value);
}

void TRecordIni::WriteInteger(const std::string& key, std::int64_t value) { WriteText(key, std::to_string(value)); }

bool TRecordIni::WriteRecord(bool final) {
    if (!readable_) return false;
    std::string text;
    if (final) {
        if (complete_) complete_(*ini_, true);
        text = ini_->Text();
    } else {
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
        return false;
    }
}

bool TRecordIni::Flush() { return WriteRecord(false); }

bool TRecordIni::Finish() { return WriteRecord(true); }

}  // namespace tarvos
