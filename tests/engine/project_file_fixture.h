/*
 * Gives each test of project loading and saving a fresh engine: SetUp builds the program-wide
 * objects and then a project wired to the fixture's own file system, tree, modem table and
 * journal. A test typically changes that state, takes a Snapshot, saves, replaces the project
 * through MakeProject and compares a second Snapshot. The engine objects, the stop request and the
 * pending statistics are shared by the whole process, so both SetUp and TearDown reset them to
 * keep tests apart.
 */
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/stop_request.h"
#include "platform/testing/faulty_file_system.h"
#include "server/engine/com_port_settings.h"
#include "server/engine/modem_table.h"
#include "server/engine/engine_objects.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/port_list.h"
#include "server/engine/program_port_lists.h"
#include "server/engine/project_tree.h"
#include "server/engine/traffic_info.h"
#include "tests/support/memory_modem_table.h"
#include "tests/support/memory_tree.h"
#include "tests/support/object_builders.h"
#include "tests/support/temp_folder.h"

namespace orvalis::test {

// The program-wide objects as the program makes them, a temporary folder,
// a project file object with a fast password record, an in-memory tree and
// modem table.
class ProjectFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder_ / "keys");
        ClearStopRequest();
        CreateEngineObjects();
        DiscardPendingStatistics();
        // Options take the bounds at this point, so a later change to them reaches only a project
        // made afterwards.
        project = MakeProject(Path("keys"));
    }

    void TearDown() override {
        tree.Clear();
        modems.Clear();
        journal.clear();
        // The project goes before the engine objects it was created among, the reverse of the
        // order in SetUp.
        project.reset();
        FreeEngineObjects();
        DiscardPendingStatistics();
        ClearStopRequest();
    }

    // Hands the new project to the caller and leaves the member empty, so the result has to be
    // assigned before Snapshot is used. It holds pointers to fixture members and must not outlive
    // the fixture.
    std::unique_ptr<TORVProjectFile> MakeProject(const std::string& key_folder) {
        // In an assignment to the member the new object would otherwise be built before the old
        // one is destroyed.
        project.reset();  // one registered project at a time
        TProjectFileOptions options;
        options.Files = &files;
        options.SealKeyFolder = key_folder;
        options.PasswordIterations = 1000;
        options.TrafficTimer = false;
        options.Bounds = bounds;
        auto made = std::make_unique<TORVProjectFile>(options);
        made->SetTreeView(&tree);
        made->SetModemTable(&modems);
        made->OnLog = [this](const std::string& line) { journal.push_back(line); };
        return made;
    }

    std::string Path(const std::string& name) const { return (folder_ / name).string(); }
    // Counts direct entries only: a subfolder is one, whatever it holds. A folder that does not
    // exist throws.
    std::size_t FolderEntries(const std::string& sub = "") const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder_ / sub)) ++n;
        return n;
    }

    // Everything a save should keep, as one comparable text.
    std::string Snapshot() const {
        std::ostringstream out;
        {
            std::lock_guard<std::recursive_mutex> guard(RegistryLock());
            // Objects stay in registry order, so a reordering shows up as a difference, unlike
            // with the groups below.
            for (const TTreeNodeData* o : ObjectRegistry->Items()) {
                out << "object|" << o->GetPath() << "|" << o->Name() << "|" << o->Id() << "|"
                    << o->Password() << "|" << o->Port() << "|" << o->PhoneBook.AsText() << "|"
                    << o->GetComment() << "|" << o->Unknown() << "\n";
            }
        }
        std::vector<std::string> groups = tree.GroupPaths();
        std::sort(groups.begin(), groups.end());  // the tree sorts itself on loading
        for (const auto& group : groups) out << "group|" << group << "\n";
        {
            std::lock_guard<std::mutex> lock(PortListLock());
            out << "external|" << ExternalPorts->AsText() << "\n";
            out << "unknown|" << UnknownObjectsPortList->AsText() << "\n";
            // Only the number of free ports is compared; exchanging one port for another leaves
            // this line the same.
            out << "free|" << FreePorts->Count() << "\n";
        }
        for (int i = 0; i < modems.Count(); ++i) {
            out << "modem|" << modems.rows[i]->AsText() << "|" << modems.RowSelected(i) << "\n";
        }
        const TORVProjectFile& p = *project;
        out << "settings|" << p.ReadTimeOut() << "|" << p.ModemWaitAnswer() << "|"
            << p.HideApp() << "|" << p.WriteWithZ() << "|" << p.UnknownObjectPath() << "|"
            << p.RefreshTime() << "|" << p.MaxLogCount() << "|" << p.MaxFrameCount() << "|"
            << p.DefaultPassFlag() << "|" << p.DefaultPass() << "|" << p.TrafficEnabled() << "|"
            << (p.AdminPassword() ? p.AdminPassword()->Text() : "none") << "\n";
        return out.str();
    }

    // What the project loads and saves: the program's bounds unless a test
    // sets its own before SetUp.
    TProjectBounds bounds;
    TempFolder temp_;
    // Initialized from the member above, so it must stay declared after it.
    std::filesystem::path folder_{temp_.path()};
    FaultyFileSystem files;
    TMemoryTree tree;
    MemoryModemTable modems;
    std::vector<std::string> journal;
    // Declared last and so destroyed first, while the members it points to still exist.
    std::unique_ptr<TORVProjectFile> project;
};

}  // namespace orvalis::test
