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
        // The installation goes on: nothing of it is reported.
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

TRecordIni::TRecordIni(const std::string& fileName, std::string section, orvalis::FileSystem& fs)
    : ini_(std::make_unique<orvalis::IniFile>(fileName, fs)), fs_(fs), section_(std::move(section)) {}

TRecordIni::~TRecordIni() = default;

bool TRecordIni::WriteText(const std::string& key, const std::string& value) {
    try {
        ini_->WriteString(section_, key, value);
        fs_.RewriteFile(ini_->FileName(), ini_->Text());
        return true;
    } catch (const orvalis::Error&) {
        // The installation goes on: nothing of it is reported.
        return false;
    }
}

bool TRecordIni::WriteInteger(const std::string& key, std::int64_t value) {
    return WriteText(key, std::to_string(value));
}

bool TRecordIni::Sync() {
    try {
        ini_->UpdateFile();
        return true;
    } catch (const orvalis::Error&) {
        return false;
    }
}

}  // namespace tarvos
