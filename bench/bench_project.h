// What the project benchmarks share: a folder of their own and a project of
// many objects in many groups, built as the console's editing builds one.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "server/engine/engine_objects.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/port_list.h"
#include "server/engine/program_port_lists.h"
#include "server/engine/project_tree.h"
#include "tests/support/memory_modem_table.h"
#include "tests/support/memory_tree.h"
#include "tests/support/temp_folder.h"

namespace orvalis::bench {

// The options of a project without a traffic timer, its key in the folder.
inline TProjectFileOptions BenchProjectOptions(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "keys");
    TProjectFileOptions options;
    options.SealKeyFolder = (folder / "keys").string();
    options.TrafficTimer = false;
    return options;
}

// A temporary folder, the program-wide objects as the program makes them,
// with the external and unknown-object port lists from texts, and a project
// with its key in the folder, an in-memory tree and modem table.
struct BenchProject {
    explicit BenchProject(const std::string& external = "", const std::string& unknown = "")
        : engine(external, unknown), project(BenchProjectOptions(folder)) {
        project.SetTreeView(&tree);
        project.SetModemTable(&modems);
    }

    const test::TempFolder temp;
    const std::filesystem::path folder{temp.path()};
    // Outlives the tree, whose group lists refer to registered objects.
    struct EngineObjects {
        EngineObjects(const std::string& external, const std::string& unknown) {
            CreateEngineObjects();
            std::lock_guard<std::mutex> guard(PortListLock());
            ExternalPorts->SetAsText(external);
            UnknownObjectsPortList->SetAsText(unknown);
        }
        ~EngineObjects() { FreeEngineObjects(); }
    } engine;
    test::TMemoryTree tree;
    test::MemoryModemTable modems;
    TORVProjectFile project;
};

// groups * per_group objects, 25 groups to a district, a comment on every
// fourth; internal ports from 20000 on.
inline void BuildProject(int groups, int per_group) {
    int n = 0;
    for (int g = 0; g < groups; ++g) {
        const std::string path = "\\\\Район " + std::to_string(g / 25) + "\\Группа " + std::to_string(g);
        for (int i = 0; i < per_group; ++i, ++n) {
            auto* object = new TTreeNodeData();
            object->SetPath(path);
            object->SetName("Объект " + std::to_string(i));
            object->SetId(std::to_string(1000000 + n));
            object->SetPort(20000 + n % 40000);
            object->PhoneBook.SetAsText("+7 900 000 " + std::to_string(i) + ",");
            if (i % 4 == 0) object->SetComment("Примечание\r\nвторая строка");
            std::lock_guard<std::recursive_mutex> guard(RegistryLock());
            object->GroupNode()->Data()->Add(object);
        }
    }
}

}  // namespace orvalis::bench
