#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/secrets.h"
#include "server/engine/custom_project_file.h"
#include "server/engine/event.h"
#include "server/engine/object_project.h"
#include "server/engine/password_record.h"

namespace orvalis {

class FileSystem;
class IniFile;
class TModemTable;
class TProjectTree;
class TThreadTimer;
class TTreeNode;

// The name of the default project file in a folder.
inline constexpr const char* DefaultProjectName = "noname.orv";
// The value of [Version] Value in every written project file.
inline constexpr const char* ProjectFileVersion = "1.0.0.1";
// The temporary file of older versions beside the project; a leftover one is
// removed by loading and saving.
inline constexpr const char* ProjectTempName = "default.$$$";
// The most bytes a project file, and the text of a compressed one, may have:
// a project of 100,000 objects takes some 15 MB, so real projects fit with
// room, while a small compressed file cannot make the loader take much memory.
inline constexpr std::size_t MaxProjectFileSize = std::size_t{64} << 20;
// The most memory a load may build: the parsed text of a project, the group
// nodes of its objects' paths and the objects themselves, so that neither a
// text of millions of blank lines, nor a few kilobytes of deep, distinct
// paths, nor millions of one-line objects within the size above can make it
// take more.
inline constexpr std::size_t MaxProjectTextMemory = std::size_t{160} << 20;
// The bounds a load holds a project to, and a save with it; tests set
// smaller ones. Whole MiB, as the refusals name them.
struct TProjectBounds {
    // Bytes of the text, and of a compressed file.
    std::size_t Length = MaxProjectFileSize;
    // What the load builds: the parsed text, group nodes and objects.
    std::size_t Memory = MaxProjectTextMemory;
};
// The refusals of a project text past the bounds above, raised alike by a
// load and by a save, which never writes what a load would refuse. The
// count of what a load builds stops once past the bound, so the memory
// refusal names the bound, not a figure it never reached.
std::string ProjectTooLongMessage(std::size_t Length = MaxProjectFileSize);
std::string ProjectTooLargeInMemoryMessage(std::size_t Memory = MaxProjectTextMemory);
// The refusal of a project of more modems than MaxModemCount (modem_table.h).
std::string ProjectTooManyModemsMessage();
// Raises the refusal for bytes (a project's text, or its file) that a load
// would refuse; else returns the memory their parsed text takes.
std::size_t CheckProjectBytes(std::string_view Bytes, const TProjectBounds& Bounds = {});
// What a group node costs in the console's tree, its list and its place in
// its parent's index of children included, beside two bytes a character of
// its name: measured some 670 bytes in a chain and 750 among many siblings
// on the tree widget (a few children are walked, not indexed); with the
// objects' figure below, what a load keeps stays within an eighth of the
// count for every shape of groups.
inline constexpr std::size_t GroupNodeMemory = 720;
// What an object a load builds costs in the running program beside its
// values: the engine's object with its counters, links and place in the
// registry and its group list, its day's statistics ledger, and the
// console's share. Measured on the console's tree: some 970 bytes an object
// loaded, beside the text that holds it.
inline constexpr std::size_t ObjectMemory = 1000;
// The memory of the group nodes and the objects that loading the parsed
// project Ini would make, counted from the objects as the load reads them;
// the count stops once it passes Budget, so a hostile file costs little to
// measure.
std::size_t ProjectBuildMemory(const IniFile& Ini, std::size_t Budget);
// Raises what a load refuses of the parsed project Ini before it builds
// anything (and a save before it writes): the parsed text (TextMemory), the
// group nodes and the objects together past Bounds.Memory, more modems than
// a project may hold, or a group for unknown communicators deeper than
// groups may nest.
void CheckProjectBuild(const IniFile& Ini, std::size_t TextMemory, const TProjectBounds& Bounds = {});
// The caption of the group path for unknown communicators, which names it in
// its refusal.
inline constexpr const char* UnknownObjectPathCaption = "Название группы объектов для неизвестных коммуникаторов";
// Raises the refusal of a group path for unknown communicators deeper than
// groups may nest.
void CheckUnknownObjectPath(const std::string& Path);
// All that a load of Text would build, text, group nodes and objects,
// unbounded (for measuring projects that are known to be sane).
std::size_t ProjectLoadMemory(std::string_view Text);
// The beginning of the journal line of a saved project.
inline constexpr const char* ProjectSavedMessage = "Проект сохранен ";

// The folder part of Path followed by "noname.orv".
std::string DefaultProjectFileName(const std::string& Path);

// A load that ended early because the program was asked to stop
// (StopRequested): it is left as any failed load is.
class LoadStopped : public Error {
public:
    LoadStopped();
};

// How a project file object is built; the defaults are the program's.
struct TProjectFileOptions {
    // Every file operation goes through it (nullptr: FileSystem::Default()).
    FileSystem* Files = nullptr;
    // The folder of the per-user sealing key (empty: the user's own).
    std::string SealKeyFolder;
    // Iterations of every new administrator password record.
    std::uint32_t PasswordIterations = TPasswordRecord::DefaultIterations;
    // Run the 500 ms traffic timer (tests of the file format need none).
    bool TrafficTimer = true;
    // What a load accepts and a save writes.
    TProjectBounds Bounds;
};

// The project file: the project's settings, the file format (INI text in
// code page 1251, plain or as one zlib stream), loading into the
// program-wide objects and saving them back, administrator mode and the
// administrator password, the root of the console's project tree and the
// traffic timer.
//
// Saving builds the whole new content first and then replaces the file
// atomically, so a failed save leaves the previous file as it was. A failed
// load leaves an empty project without a file name, so that nothing of a
// half-read project can be saved over the file.
//
// Registers itself as the object model's project (SetObjectProject) for its
// lifetime. Main thread only, apart from ReadTimeOut and ModemWaitAnswer,
// which any thread may read.
class TORVProjectFile : public TCustomProjectFile, public TObjectProject {
public:
    explicit TORVProjectFile(const TProjectFileOptions& Options = {});
    ~TORVProjectFile() override;

    // TObjectProject.
    bool TrafficEnabled() const override { return traffic_enabled_; }
    std::string UnknownObjectPath() const override { return unknown_object_path_; }
    std::int32_t RefreshTime() const override { return refresh_time_; }
    std::string FileName() const override { return TCustomProjectFile::FileName(); }
    TProjectTree* TreeView() const override { return tree_; }
    TTreeNode* RootNode() const override { return root_; }
    // To the server controller's journal when the controller exists, and to
    // OnLog.
    void Journal(const std::string& Line) override;

    // The base operation, then the root node's text := the file-name part of
    // FileName, or "noname.orv" for an empty FileName.
    void SetFileName(const std::string& Name) override;
    // The base result; with true, the project is read from the file. Raises
    // the error that stopped the reading; the project is then empty and has
    // no file name, FileName is empty and Modified is false.
    // A stop asked for while it reads (StopRequested) ends it with
    // LoadStopped, at the next object or modem.
    bool Load(const std::string& Name) override;
    // The file whose load a stop cut short, until another load or file name
    // (empty otherwise): the project to open again at the next start.
    const std::string& StoppedLoad() const { return stopped_load_; }
    // The base result and AdminMode; the file is written only then. Raises
    // the error of a failed write; the file, FileName, Modified and the
    // journal are then untouched.
    bool Save(const std::string& Name) override;

    // TreeView := View (it must outlive its use), then ClearTree.
    void SetTreeView(TProjectTree* View);
    // Without a tree nothing. Otherwise every node is deleted (the tree's
    // deletion handler frees the groups' objects) and a new root node is
    // added and selected.
    void ClearTree();
    // Where loading puts modems and saving finds them (nullptr: no modems
    // are loaded or saved). It must outlive its use.
    void SetModemTable(TModemTable* Table) { modem_table_ = Table; }
    // The folder of FileName followed by "default.$$$".
    std::string TempFileName() const;

    // AdminMode := MatchAdminPassword(Text); returns it. The empty text
    // leaves administrator mode.
    bool CheckAdminPassword(const std::string& Text);
    // True when Text is the administrator password. Texts shorter than six
    // characters never match and cost nothing. Without a record the
    // password is the default password, compared exactly.
    bool MatchAdminPassword(const std::string& Text) const;
    // Text padded on the right with "0" to six characters becomes the
    // administrator password: a new record with a fresh salt.
    void SetAdminPassword(const std::string& Text);
    // The held record, if any.
    const std::optional<TPasswordRecord>& AdminPassword() const { return admin_password_; }

    bool AdminMode() const { return admin_mode_; }
    bool HideApp() const { return hide_app_; }
    void SetHideApp(bool Value) { hide_app_ = Value; }
    bool WriteWithZ() const { return write_with_z_; }
    void SetWriteWithZ(bool Value) { write_with_z_ = Value; }
    void SetRefreshTime(std::int32_t Value) { refresh_time_ = Value; }
    std::int32_t MaxLogCount() const { return max_log_count_; }
    void SetMaxLogCount(std::int32_t Value) { max_log_count_ = Value; }
    std::int32_t MaxFrameCount() const { return max_frame_count_; }
    void SetMaxFrameCount(std::int32_t Value) { max_frame_count_ = Value; }
    void SetUnknownObjectPath(const std::string& Value) { unknown_object_path_ = Value; }
    // The connections' identification time limit: the engine-wide value
    // that every new connection reads (context_info.h).
    std::int32_t ReadTimeOut() const;
    void SetReadTimeOut(std::int32_t Value);
    std::int32_t ModemWaitAnswer() const { return modem_wait_answer_.load(); }
    void SetModemWaitAnswer(std::int32_t Value) { modem_wait_answer_.store(Value); }
    // The remembered administrator password, clear text in memory only.
    std::string DefaultPass() const { return default_pass_; }
    void SetDefaultPass(const std::string& Value) { default_pass_ = Value; }
    bool DefaultPassFlag() const { return default_pass_flag_; }
    void SetDefaultPassFlag(bool Value) { default_pass_flag_ = Value; }
    void SetTrafficEnabled(bool Value) { traffic_enabled_ = Value; }

    // Runs with every journal line of the project (a successful save, a
    // port refused while loading, a statistics file set aside), which also
    // goes to the server controller's journal when the controller exists.
    // Main thread.
    TEvent<const std::string&> OnLog;

    TThreadTimer* TrafficTimer() const { return traffic_timer_.get(); }

private:
    void ReadProject();
    // Save without keeping the name on failure.
    bool Write(const std::string& Name);
    void ReadObjects(const IniFile& Ini);
    void ReadTreeObjects(const IniFile& Ini);
    // Fills the empty Ini with what a save writes.
    void BuildText(IniFile& Ini);
    void AbandonFailedLoad();

    FileSystem& files_;
    UserSealer sealer_;
    const std::uint32_t password_iterations_;
    const TProjectBounds bounds_;

    TProjectTree* tree_ = nullptr;
    TTreeNode* root_ = nullptr;
    TModemTable* modem_table_ = nullptr;
    std::optional<TPasswordRecord> admin_password_;
    bool hide_app_ = true;
    bool admin_mode_ = false;
    bool write_with_z_ = true;
    std::int32_t refresh_time_ = DefaultRefreshTime;
    std::int32_t max_log_count_ = 300;
    std::int32_t max_frame_count_ = 300;
    std::string unknown_object_path_ = DefaultUnknownObjectPath;
    std::atomic<std::int32_t> modem_wait_answer_{25000};
    std::string default_pass_;
    std::string stopped_load_;
    bool default_pass_flag_ = false;
    bool traffic_enabled_ = false;
    // Last, so that it ends first.
    std::unique_ptr<TThreadTimer> traffic_timer_;
};

// The program-wide project file (nullptr before CreateProjectFile and after
// FreeProjectFile). Main thread.
extern TORVProjectFile* Project;

// Creates Project with the program's options; the engine's start calls it
// after the service registry exists and before the port lists are made.
void CreateProjectFile();
// Frees Project at exit; an error while freeing it is ignored.
void FreeProjectFile();

}  // namespace orvalis
