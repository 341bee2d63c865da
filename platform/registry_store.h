#pragma once

#include <cstdint>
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

private:
    FileSystem& fs_;
    std::string userFolder_;
    std::string systemFolder_;
};

}  // namespace orvalis
