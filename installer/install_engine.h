#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "installer/profile_ini.h"

namespace orvalis {
class FileSystem;
class IniFile;
class ProcessLauncher;
class RegistryStore;
class SystemRestart;
}  // namespace orvalis

namespace tarvos {

class TSetup;

// What the installation shows while it runs. The wizard implements it on its
// progress and finish pages; tests record the calls. Every call comes from
// the thread that runs TInstaller::Install.
class InstallProgress {
public:
    InstallProgress() = default;
    InstallProgress(const InstallProgress&) = delete;
    InstallProgress& operator=(const InstallProgress&) = delete;
    virtual ~InstallProgress();

    // The progress page replaces the destination page, with its title and
    // first status line; Back, Next and Cancel are disabled.
    virtual void Begin() = 0;
    virtual void SetStatus(const std::string& text) = 0;
    virtual void SetRange(int maximum) = 0;
    virtual void SetPosition(int position) = 0;
    virtual void Repaint() = 0;
    // Lets the window handle one pending message.
    virtual void ProcessMessage() = 0;
    // The finish page replaces the progress page (the setup is finished);
    // `failed` names what could not be installed, in the order met (empty
    // when everything was).
    virtual void Finish(const std::vector<std::string>& failed) = 0;
};

// Show modes of `RunType`: the Windows SW_ numbers the launcher is handed.
enum TRunMode { rmNormal, rmMaximize, rmMinimize, rmHide, rmOther };
TRunMode RunModeOf(const std::string& runType);
// The show mode for opening through the shell; nullopt: nothing is opened.
std::optional<int> ShellShowMode(TRunMode mode);
// The show mode for a started process.
int ProcessShowMode(TRunMode mode);

// Registry values of an action section.
enum TRegValueType { rvString = 0, rvDword = 1, rvBinary = 2 };

// `Data` of a DWORD value: decimal, or hexadecimal after "$" or "0x", with
// an optional sign; a negative number gives its two's complement. nullopt
// for anything else or a number outside 32 bits.
std::optional<std::uint32_t> ParseDword(const std::string& text);

// Whether a shortcut's target or a document to open is an address: a URI
// scheme (a letter, then letters, digits, "+", "-" or ".") and a colon, as
// "mailto:", "tel:" or "https:". A single letter before the colon is a
// drive ("C:\\x"), so a path.
bool IsAddress(const std::string& target);

// The name of the uninstall registry key: "." and " " become "_".
std::string UninstallKeyName(const std::string& name);

// The installation: runs once, in the caller's thread, and goes on past any
// failure; the finish page names what failed. It writes only where the setup
// description sends it: the destination, the places its action sections
// name, the registry store and the programs it starts; a place whose special
// folder this host does not have, or that is not an absolute path, is left
// alone. Every file and folder goes through `fs` (for the installer one that
// follows no link somebody else could have planted, see no_follow_files.h)
// and is replaced by rename: a failed copy keeps the file that was there,
// and a symbolic link below the destination is replaced, never written
// through nor, for a folder, descended into. A destination that is empty or
// not an absolute path, or that cannot be made, is a failure: nothing goes
// there and nothing made of "%Dest%" is written elsewhere (each such item
// is named); so is a destination that code page 1251 cannot spell. The
// uninstall record on disk never lists less than is installed, nor what the
// user had that the run did not touch: before a file, folder, component or
// registry value is written, the record on disk already lists it (with
// what the earlier record listed); what is there already is listed only
// just before it is replaced (a file is written beside it first), a folder
// that is there only at the end; what cannot be listed first is not
// written. At the end it lists the files the installation wrote (and
// those it kept that an earlier installation's record listed), the folders
// of the tree it reached, the registry values it wrote and, after them,
// whatever the earlier record listed besides. Temporary files that an
// interrupted run left in a folder this one writes to are removed.
class TInstaller {
public:
    TInstaller(TSetup& setup, orvalis::FileSystem& fs, orvalis::ProcessLauncher& launcher,
               orvalis::RegistryStore& registry);
    TInstaller(const TInstaller&) = delete;
    TInstaller& operator=(const TInstaller&) = delete;
    ~TInstaller();

    // Installs into destText (the destination edit box's text, taken as it
    // stands) and shows the way there through progress.
    void Install(const std::string& destText, InstallProgress& progress);

    // The folder programs are started in. It starts as this process's
    // current folder; starting a program without the shell moves it to the
    // program's folder. The process's own current folder never moves.
    const std::string& CurrentFolder() const { return currentFolder_; }

    // What could not be installed: files, folders, INI files, registry
    // values ("root\\key\\name"), shortcuts and the uninstall record; a
    // source folder that is missing or cannot be listed; and, first, why a
    // destination names no place (language text 39 or 40).
    const std::vector<std::string>& Failed() const { return failed_; }

    // The individual actions, as the phases run them.
    // Each returns whether it wrote what it was to write. A failure is noted
    // for the finish page; a place that names nothing on this host is not
    // (there was nothing to do).
    bool WriteIniValue(const std::string& file, const std::string& section, const std::string& key,
                       const std::string& data);
    bool WriteRegValue(const std::string& root, const std::string& key, const std::string& name,
                       std::int32_t type, const std::string& data);
    // Returns the desktop entry's path when it was written, nullopt
    // otherwise.
    std::optional<std::string> MakeShortcut(const std::string& linkName, const std::string& fileName,
                                            const std::string& workFolder, const std::string& arg,
                                            const std::string& icon, std::int32_t index);
    void RegisterOcx(const std::string& fileName);
    void RegisterUninstall();

private:
    // The host path of an expanded text that names a place to write to, or
    // nullopt when it names no real place or one behind a link below the
    // destination (a failure, noted).
    std::optional<std::string> Place(const std::string& expanded, bool missingFolder);
    // The host path of a file to read; relative paths start at CurrentFolder.
    std::string Source(const std::string& expanded) const;

    // The record: what is about to be written is declared, and Cover makes
    // sure the record on disk lists it before it is written.
    void Declare(const std::string& section, const std::string& value);
    void DeclareRegistry(std::int32_t n, const std::string& root, const std::string& key, const std::string& name);
    bool Cover(const std::string& section, const std::string& value);
    bool CoverRegistry(std::int32_t n, const std::string& root, const std::string& key, const std::string& name);
    // Takes back a declaration whose write failed: later saves leave it out.
    void Uncover(const std::string& section, const std::string& value);
    bool FlushRecord();
    // Whether nothing stands at path yet (no file, folder or link).
    bool Vacant(const std::string& path);
    // Writes `place` through `write` once the record lists it under
    // `section`. Something already there is written beside it first and put
    // in its place only after the record names it, so that neither a failed
    // write nor an interrupted one leaves a record naming what was not
    // replaced.
    bool PutInPlace(const std::string& section, const std::string& place,
                    const std::function<bool(const std::string&)>& write);
    // The steps of PutInPlace: the file written beside its place (nullopt
    // when that failed), and put in its place once the record lists it.
    std::optional<std::string> Stage(const std::string& place, const std::function<bool(const std::string&)>& write);
    bool PutStaged(const std::string& section, const std::string& place, const std::string& stage);
    // Writes beside their places the files of the tree from entries[first]
    // on (up to the next folder, at most batch_) that are there to be
    // replaced, and saves the record listing them once; returns the index
    // after the last one looked at.
    size_t StageAhead(const std::string& folder, const std::vector<std::pair<std::string, bool>>& entries,
                      size_t first, const std::string& target, std::map<std::string, std::string>& staged);
    // The earlier record's entries of a list section, by number from 1 to
    // its count, read once: only the keys it holds are visited.
    void ReadEarlierRecord();
    // Removes what interrupted runs left in folder (once per folder and run).
    void SweepTemporaries(const std::string& folder);
    // Declares what the phases are to write where the record lists it.
    void DeclarePlan();

    // The numbers of the sections of an action kind that the setup holds,
    // from 1 to the count, in order.
    std::vector<std::int32_t> Actions(const char* prefix, std::int32_t count) const;
    // Copies a file; false when it failed (the target is then unchanged).
    bool Copy(const std::string& from, const std::string& to, bool failIfExists);
    // The entries of a folder to walk: files and real folders, never a link
    // to a folder (it may lead back up the tree).
    // nullopt when the folder cannot be listed.
    std::optional<std::vector<std::pair<std::string, bool>>> Entries(const std::string& folder);

    // The files below folder (`FileCount` of the tree); with a target, the
    // folders and the files the copy may write there are declared.
    std::int32_t CountFiles(const std::string& folder, const std::string* target = nullptr);
    void CopyTree(const std::string& folder, const std::string& target);
    // The same for a folder already listed.
    void CopyEntries(const std::string& folder, const std::vector<std::pair<std::string, bool>>& entries,
                     const std::string& target);
    bool IsDestination(const std::string& folder) const;
    void RecordFile(const std::string& path);
    // A folder of the tree that the run made, or went into (existed).
    void RecordFolder(const std::string& path, bool existed);
    // Whether the record of an earlier installation lists the file.
    bool ListedBefore(const std::string& path) const;
    void Fail(const std::string& what) { failed_.push_back(what); }
    // The record's end: the counts so far, the names and texts.
    void CompleteRecord(orvalis::IniFile& ini, bool final) const;

    void CopyExtraFiles();
    void WriteIniValues();
    void WriteRegValues();
    void MakeShortcuts();
    void RunPrograms();

    TSetup& setup_;
    orvalis::FileSystem& fs_;
    orvalis::ProcessLauncher& launcher_;
    orvalis::RegistryStore& registry_;
    InstallProgress* progress_ = nullptr;
    std::unique_ptr<TRecordIni> uninstallIni_;

    std::int32_t fileCount_ = 0;      // files of the tree, the progress range
    std::int32_t copiedCount_ = 0;    // files of the tree met so far
    std::int32_t recordedFiles_ = 0;  // "files" entries of the record
    // The tree's folders the run made (false) or went into (true), in the
    // order met.
    std::vector<std::pair<std::string, bool>> folders_;
    std::int32_t ocxCount_ = 0;
    std::int32_t lastRegRecorded_ = 0;
    std::int32_t actionIndex_ = 0;
    std::vector<std::string> failed_;
    std::string currentFolder_;
    std::string destHost_;  // the destination as a path here, once known
    std::optional<std::pair<std::uint64_t, std::uint64_t>> destId_;  // device and inode
    std::vector<std::pair<std::string, std::string>> pending_;           // declared: section, value
    std::set<std::pair<std::string, std::string>> declared_;             // the same, to look up
    std::set<std::pair<std::string, std::string>> covered_;              // listed on disk
    std::map<std::int32_t, std::array<std::string, 3>> pendingReg_;      // Root, Key, Value
    std::vector<std::int32_t> regWritten_;
    bool recordFailed_ = false;  // a declaration could not be written
    size_t batch_ = 1;           // files in place staged ahead at once
    std::map<std::string, std::vector<std::string>> earlierLists_;  // "files", "folders", "Ocx"
    std::vector<std::int32_t> earlierRegs_;  // numbers of the earlier record's Reg sections
    std::set<std::string> swept_;
};

// Restarts the machine after the installation.
void RebootSystem(orvalis::SystemRestart& restart);

}  // namespace tarvos
