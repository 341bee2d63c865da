/*
 * Tracks a project's file name and unsaved state, and copies the old file into a history folder
 * before it is overwritten. With automatic saving on, marking the project modified leads through
 * Save to Backup.
 */
#include "server/engine/custom_project_file.h"

#include "platform/files.h"

namespace orvalis {

TCustomProjectFile::TCustomProjectFile(const std::string& Name, FileSystem& Files)
    : files_(Files), file_name_(Name) {}

TCustomProjectFile::~TCustomProjectFile() = default;

void TCustomProjectFile::SetFileName(const std::string& Name) { file_name_ = Name; }

void TCustomProjectFile::SetModified(bool Value) {
    modified_ = Value;
    // The flag is cleared only after Save, because Backup copies nothing for an unmodified
    // project.
    if (Value && auto_save_ && Save(std::string())) modified_ = false;
}

bool TCustomProjectFile::Load(const std::string& Name) {
    const std::string file = Name.empty() ? file_name_ : Name;
    if (file.empty() || !files_.FileExists(file)) return false;
    SetFileName(file);
    SetModified(false);
    return true;
}

bool TCustomProjectFile::Save(const std::string& Name) {
    const std::string target = !FileNameOf(Name).empty() ? Name : file_name_;
    if (FileNameOf(target).empty()) return false;
    // The name must change before Backup, since BackupName builds the folder and the copy's name
    // from file_name_.
    SetFileName(target);
    Backup(target);
    return true;
}

void TCustomProjectFile::SetHistory(bool Value) {
    history_ = Value;
    if (Value) (void)HistoryDir();
}

std::string TCustomProjectFile::HistoryDir() const {
    const std::string folder = JoinPath(FolderOf(file_name_), HistoryFolderName);
    if (!files_.FolderExists(folder)) {
        if (!history_) return {};
        files_.CreateFolder(folder);
    }
    return folder + "/";
}

std::string TCustomProjectFile::BackupName() const {
    const std::string folder = HistoryDir();
    const std::string name = FileNameOf(file_name_);
    for (unsigned n = 0;; ++n) {
        // With ~0~ and ~1~ taken, the result is ~2~ plus the name; a folder by that name also
        // counts as taken.
        const std::string candidate = folder + "~" + std::to_string(n) + "~" + name;
        if (!files_.FileExists(candidate) && !files_.FolderExists(candidate)) return candidate;
    }
}

void TCustomProjectFile::Backup(const std::string& Name) {
    if (history_ && modified_ && files_.FileExists(Name)) {
        files_.CopyFile(Name, BackupName(), /*fail_if_exists=*/true);
    }
}

}  // namespace orvalis
