#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace orvalis {

// Stand-in for the Windows registry: keys with typed values, one text file
// per root. The user's root (HKEY_CURRENT_USER) lives in the user's state
// folder, the machine-wide roots in the system's. Files look like
//
//   [Software\Maker\App]
//   @="default value"
//   "Count"=dword:00000010
//   "Raw"=hex:41,42
//
// Key and value names are matched without regard to case, as the registry
// does; the spelling of the first write is kept. Every change replaces its
// file through the file system (FileSystem::ReplaceFile), so a failed write
// leaves the previous file whole. Not thread-safe: one process writes a
// store at a time.
//
// Held (Hold), each file is read once and kept parsed, and changes reach
// their files only at Commit, each changed file written once, whole: a run
// of many values costs time growing with their count, not its square.
class RegistryStore {
public:
    enum class Root {
        ClassesRoot,
        CurrentUser,
        LocalMachine,
        Users,
        PerformanceData,
        CurrentConfig,
        DynData,
    };
    enum class Type { String, Dword, Binary };
    struct Value {
        Type type = Type::String;
        std::string text;                  // Type::String
        std::uint32_t dword = 0;           // Type::Dword
        std::vector<std::uint8_t> bytes;   // Type::Binary
    };

    RegistryStore(std::string userFolder, std::string systemFolder, FileSystem& fs = FileSystem::Default());
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;
    ~RegistryStore();

    // "HKEY_LOCAL_MACHINE" for Root::LocalMachine and so on.
    static const char* RootName(Root root);
    // The file that holds a root: <folder>/<RootName>.reg.
    std::string FileOf(Root root) const;

    // Creates the key with its missing parents (and the store's folder and
    // file). A key path is split at "\"; empty parts are dropped. Returns
    // false when the store cannot be written; nothing is changed then.
    bool CreateKey(Root root, const std::string& key);
    // Creates the key as above and sets one value (empty name: the key's
    // default value). Returns false when nothing could be written.
    bool SetValue(Root root, const std::string& key, const std::string& name, const Value& value);

    bool KeyExists(Root root, const std::string& key) const;
    std::optional<Value> GetValue(Root root, const std::string& key, const std::string& name) const;

    // From now on each file is read once and kept parsed; CreateKey and
    // SetValue change what is kept (false only when the file cannot be
    // read), and reads see those changes.
    void Hold();
    // Writes each file changed since the last Commit, whole and synced: the
    // file as it is then, with the changes made since over it, so that what
    // another process wrote meanwhile is kept (the later write of a value wins).
    // Returns the roots whose file could not be written: their changes are
    // dropped and the file is read again when next used.
    std::vector<Root> Commit();
    // Drops what is kept (changes not committed included) and holds no more.
    void Release();
    bool Holding() const { return holding_; }

    // A root's file parsed; opaque.
    struct Parsed;

private:
    // The root's file parsed: the one kept while held, else read now into
    // `scratch`; nullptr when it exists but cannot be read.
    Parsed* Open(Root root, std::unique_ptr<Parsed>& scratch) const;
    // Writes a change made to `parsed` (at once unless held).
    bool Changed(Root root, Parsed& parsed);

    FileSystem& fs_;
    std::string userFolder_;
    std::string systemFolder_;
    bool holding_ = false;
    mutable std::map<Root, std::unique_ptr<Parsed>> kept_;
};

}  // namespace orvalis
