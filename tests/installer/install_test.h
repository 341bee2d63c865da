// The installation of the sample setup into a temporary machine, as the
// wizard runs it, and what a test reads back of it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "installer_fixture.h"

namespace tarvos::test {

// The tree's files of the sample setup, as targets below the destination.
const std::vector<std::string> kTreeFiles = {"bin/demo.sh", "demo.png", "docs/guide.txt", "docs/more/faq.txt",
                                             "readme.txt"};

class InstallTest : public InstallerFixture {
protected:
    explicit InstallTest(bool inMemory = false) : InstallerFixture(inMemory) {}

    // Installs the sample setup as the wizard would: the destination edit
    // box holds the loaded destination unless told otherwise.
    void Install(std::optional<std::string> destText = std::nullopt) {
        setup_ = LoadSetup("ru");
        installer_ = std::make_unique<TInstaller>(*setup_, files_, launcher_, registry_);
        installer_->Install(destText ? *destText : HostPath(setup_->Dest), progress_);
    }

    // The values 1 to Count of a section of the record on disk.
    std::vector<std::string> Listed(const std::string& section) const {
        std::vector<std::string> out;
        if (!fs::exists(record())) return out;
        orvalis::IniFile ini(record());
        const int count = ini.ReadInteger(section, "Count", 0);
        for (int n = 1; n <= count; ++n) out.push_back(ini.ReadString(section, std::to_string(n), ""));
        return out;
    }

    // What is installed on disk for an uninstaller to remove: the files and
    // folders below the destination (not the record, the uninstaller and
    // the INI file of INI values, which the record does not list), the
    // extra files and the shortcuts.
    std::vector<std::string> InstalledFiles() const {
        std::vector<std::string> out;
        for (const std::string& folder : {dest(), home() + "/.local/share"}) {
            if (!fs::exists(folder)) continue;
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (!entry.is_regular_file() || name.find(".tmp-") != std::string::npos) continue;
                if (entry.path().parent_path() == dest() &&
                    (name == "Uninstall.ini" || name == "Uninstall.exe" || name == "demo.ini")) {
                    continue;
                }
                out.push_back(entry.path().string());
            }
        }
        return out;
    }
    std::vector<std::string> InstalledFolders() const {
        std::vector<std::string> out;
        if (!fs::exists(dest())) return out;
        for (const auto& entry : fs::recursive_directory_iterator(dest())) {
            if (entry.is_directory()) out.push_back(entry.path().string());
        }
        return out;
    }

    // The sample setup's registry values: root and name, below Software\Demo\App.
    static std::vector<std::pair<orvalis::RegistryStore::Root, std::string>> SampleValues() {
        using Root = orvalis::RegistryStore::Root;
        return {{Root::CurrentUser, "Path"}, {Root::LocalMachine, "Runs"}, {Root::CurrentUser, "Magic"}};
    }

    // Puts values of the user's own where the sample setup writes Path and
    // Runs; returns them by name.
    std::map<std::string, orvalis::RegistryStore::Value> PutUsersValues() {
        using Root = orvalis::RegistryStore::Root;
        orvalis::RegistryStore::Value path;
        path.text = "user path";
        orvalis::RegistryStore::Value runs;
        runs.type = orvalis::RegistryStore::Type::Dword;
        runs.dword = 7;
        EXPECT_TRUE(registry_.SetValue(Root::CurrentUser, "Software\\Demo\\App", "Path", path));
        EXPECT_TRUE(registry_.SetValue(Root::LocalMachine, "Software\\Demo\\App", "Runs", runs));
        return {{"Path", path}, {"Runs", runs}};
    }

    static bool SameValue(const orvalis::RegistryStore::Value& a, const orvalis::RegistryStore::Value& b) {
        return a.type == b.type && a.text == b.text && a.dword == b.dword && a.bytes == b.bytes;
    }

    // The record on disk lists every file and folder installed and every
    // registry value of the sample setup that was written; none of
    // `usersValues` (what stood there before the run) that is still the
    // user's. One the run replaced may be left out only when the record's
    // last write failed: at worst the last batch is not named yet.
    void ExpectRecordCoversWhatIsInstalled(const std::map<std::string, orvalis::RegistryStore::Value>& usersValues = {}) {
        const std::vector<std::string> files = Listed("files");
        for (const std::string& path : InstalledFiles()) {
            EXPECT_NE(std::find(files.begin(), files.end(), path), files.end()) << path << " is installed, not listed";
        }
        const std::vector<std::string> folders = Listed("folders");
        for (const std::string& path : InstalledFolders()) {
            EXPECT_NE(std::find(folders.begin(), folders.end(), path), folders.end())
                << path << " is installed, not listed";
        }
        ExpectRecordCoversTheValues(usersValues);
    }
    void ExpectRecordCoversTheValues(const std::map<std::string, orvalis::RegistryStore::Value>& usersValues) {
        orvalis::IniFile ini(record());
        const int regs = ini.ReadInteger("uninstall", "RegCount", 0);
        const bool recordFailed =
            std::find(progress_.failed.begin(), progress_.failed.end(), record()) != progress_.failed.end();
        for (const auto& [root, name] : SampleValues()) {
            bool listed = false;
            for (int n = 1; n <= regs && !listed; ++n) {
                const std::string section = "Reg" + std::to_string(n);
                listed = ini.ReadString(section, "Key", "") == "Software\\Demo\\App" &&
                         ini.ReadString(section, "Value", "") == name;
            }
            const auto value = registry_.GetValue(root, "Software\\Demo\\App", name);
            const auto users = usersValues.find(name);
            if (users == usersValues.end()) {
                if (value) {
                    EXPECT_TRUE(listed) << "registry value " << name << " is written, not listed";
                }
            } else if (value && SameValue(*value, users->second)) {
                EXPECT_FALSE(listed) << "registry value " << name << " is the user's, untouched, and listed";
            } else if (!recordFailed) {
                EXPECT_TRUE(listed) << "registry value " << name << " is replaced, not listed";
            }
        }
    }

    // What an uninstaller does with the record: removes each file it lists
    // (and the temporaries an interrupted write of it left), each folder it
    // lists once empty, itself, the record and the destination once empty.
    void UninstallByTheRecord() {
        const std::vector<std::string> files = Listed("files");
        const std::vector<std::string> folders = Listed("folders");
        auto remove = [&](const std::string& path) {
            orvalis::RemoveStaleTemporaries(files_, path);
            files_.RemoveFile(path);
        };
        for (const std::string& path : files) remove(path);
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) files_.RemoveFolder(*it);
        remove(dest() + "/Uninstall.exe");
        remove(record());
        files_.RemoveFolder(dest());
    }

    std::unique_ptr<TSetup> setup_;
    std::unique_ptr<TInstaller> installer_;
};

}  // namespace tarvos::test
