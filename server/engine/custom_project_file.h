#pragma once

#include <string>

namespace orvalis {

class FileSystem;

// The name of the history folder beside a project file.
inline constexpr const char* HistoryFolderName = "_history";

// The base of the project file: its name, whether the project has unsaved
// changes, whether every change is saved at once, and the history copies of
// earlier versions ("_history/~N~<name>", N the smallest free number) made
// before a changed project overwrites its file. It reads and writes nothing
// of the project itself: TORVProjectFile adds the format and calls these
// operations first.
//
// Main thread only.
class TCustomProjectFile {
public:
    // FileName := Name, History and AutoSave off, not modified. Files is the
    // file system every file operation goes through; it must outlive the
    // object.
    explicit TCustomProjectFile(const std::string& Name, FileSystem& Files);
    TCustomProjectFile(const TCustomProjectFile&) = delete;
    TCustomProjectFile& operator=(const TCustomProjectFile&) = delete;
    virtual ~TCustomProjectFile();

    std::string FileName() const { return file_name_; }
    bool History() const { return history_; }
    bool AutoSave() const { return auto_save_; }
    bool Modified() const { return modified_; }

    virtual void SetFileName(const std::string& Name);
    // Modified := Value. With Value true and AutoSave on, saves at once
    // (Save with the empty name) and clears Modified when that save returns
    // true; a save that returns false leaves it set, one that raises passes
    // its error on.
    virtual void SetModified(bool Value);
    // The file is Name, or FileName for the empty Name. False when it does
    // not exist (nothing changes); otherwise FileName := it, Modified :=
    // false, true. A derived class reads the file only after true.
    virtual bool Load(const std::string& Name);
    // The target is Name when it has a file-name part, else FileName; false
    // when neither has one. Otherwise FileName := target, then Backup
    // (target), true. A derived class writes only after true.
    virtual bool Save(const std::string& Name);

    // History := Value; switching it on creates the history folder at once
    // (raises "Ошибка создания каталога <folder>" when it cannot).
    void SetHistory(bool Value);
    // No setter of its own in the model: the console assigns it.
    void SetAutoSave(bool Value) { auto_save_ = Value; }

    // The history folder of FileName with a trailing "/": returned when it
    // exists; created (one level) when missing and History is on, raising
    // "Ошибка создания каталога <folder>" on failure; empty when missing and
    // History is off.
    std::string HistoryDir() const;
    // HistoryDir followed by the first free history copy name.
    std::string BackupName() const;
    // With History on, an existing file Name and a modified project: copies
    // the file byte for byte to BackupName (never over an existing copy).
    // Raises the file error when the copy cannot be made.
    void Backup(const std::string& Name);

protected:
    FileSystem& Files() const { return files_; }

private:
    FileSystem& files_;
    std::string file_name_;
    bool history_ = false;
    bool auto_save_ = false;
    bool modified_ = false;
};

}  // namespace orvalis
