#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "installer/install_record.h"
#include "installer/profile_ini.h"
#include "platform/registry_store.h"

namespace orvalis {
class FileSystem;
class ProcessLauncher;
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
// and a symbolic link below the destination is replaced (kept with
// Overwrite=0), never written through nor, for a folder, descended into. A destination that is empty or
// not an absolute path, or that cannot be made, is a failure: nothing goes
// there and nothing made of "%Dest%" is written elsewhere (each such item
// is named); so is a destination that code page 1251 cannot spell. The
// uninstall record (see InstallRecord) names what the run made, and what it
// replaced only as it replaces it: before a file, folder, component or
// registry value is made at a vacant place the record on disk lists it
// (with what the earlier record listed), and what cannot be listed first is
// not made; what stands at a place is replaced only after a save of the
// record went through and is listed by the next one (a file of the tree is
// written beside its place first, a batch of them put in place at once, and
// registry values go to the store with the same batches); a folder that is
// there is listed only at the end. With Overwrite=0 whatever
// stands at a file's place of the tree is kept (what is not a file is
// named). At the end the record lists the files the installation wrote (and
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

    // Whether nothing stands at path yet (no file, folder or link).
    bool Vacant(const std::string& path);
    // Removes what interrupted runs left in folder (once per folder and run).
    void SweepTemporaries(const std::string& folder);
    // Plans what the phases are to make where the record lists it.
    void PlanActions();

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
    void Fail(const std::string& what) { failed_.push_back(what); }

    void CopyExtraFiles();
    void WriteIniValues();
    void WriteRegValues();
    // Writes the registry values held since the last commit; names those
    // whose store could not be written, and returns its roots.
    std::vector<orvalis::RegistryStore::Root> CommitRegistry();
    void MakeShortcuts();
    void RunPrograms();

    TSetup& setup_;
    orvalis::FileSystem& fs_;
    orvalis::ProcessLauncher& launcher_;
    orvalis::RegistryStore& registry_;
    InstallProgress* progress_ = nullptr;
    std::unique_ptr<InstallRecord> record_;  // anew for each installation

    std::int32_t fileCount_ = 0;      // files of the tree, the progress range
    std::int32_t copiedCount_ = 0;    // files of the tree met so far
    std::int32_t actionIndex_ = 0;
    std::vector<std::string> failed_;
    std::string currentFolder_;
    std::string destHost_;  // the destination as a path here, once known
    std::optional<std::pair<std::uint64_t, std::uint64_t>> destId_;  // device and inode
    std::set<std::string> swept_;
    // Values written since the store's last commit: root and failure name.
    std::vector<std::pair<orvalis::RegistryStore::Root, std::string>> pendingValues_;
};

// Restarts the machine after the installation.
void RebootSystem(orvalis::SystemRestart& restart);

}  // namespace tarvos
