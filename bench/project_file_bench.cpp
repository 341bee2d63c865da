// Load and save of a project of 10,000 objects in 500 groups, plain and
// compressed, beside the time a plain write and read of the same bytes
// takes on the same disk in the same run.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/files.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/port_list.h"
#include "server/engine/program_port_lists.h"
#include "server/engine/tree_node_data.h"
#include "tests/engine/memory_project_tree.h"

using namespace orvalis;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void BuildProject(int groups, int per_group) {
    int port = 20000;
    for (int g = 0; g < groups; ++g) {
        const std::string path = "\\\\Район " + std::to_string(g / 25) + "\\Группа " + std::to_string(g);
        for (int i = 0; i < per_group; ++i) {
            auto* object = new TTreeNodeData();
            object->SetPath(path);
            object->SetName("Объект " + std::to_string(i));
            object->SetId(std::to_string(1000000 + g * per_group + i));
            object->SetPort(port++);
            object->PhoneBook.SetAsText("+7 900 000 " + std::to_string(i) + ",");
            if (i % 4 == 0) object->SetComment("Примечание\r\nвторая строка");
            std::lock_guard<std::recursive_mutex> guard(RegistryLock());
            object->GroupNode()->Data()->Add(object);
        }
    }
}

}  // namespace

int main() {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("orvalis-project-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "keys");
    ObjectRegistry = new TTreeNodeDataList(true);
    ExternalPorts = new TIntList(TIntList::CreateFromText("5000...5099"));
    UnknownObjectsPortList = new TIntList(TIntList::CreateFromText("7000...7099"));
    FreePorts = new TIntList(TIntList::CreateFromText(DefaultFreePorts));

    testing::MemoryTree tree;
    testing::MemoryModemTable modems;
    TProjectFileOptions options;
    options.SealKeyFolder = (folder / "keys").string();
    options.TrafficTimer = false;
    {
        TORVProjectFile project(options);
        project.SetTreeView(&tree);
        project.SetModemTable(&modems);
        BuildProject(500, 20);
        project.CheckAdminPassword("582613");
        project.SetAdminPassword("582613");

        std::printf("project of %d objects in 500 groups\n", ObjectRegistry->Count());
        for (bool compressed : {false, true}) {
            const std::string file = (folder / (compressed ? "z.orv" : "plain.orv")).string();
            project.SetWriteWithZ(compressed);
            auto start = Clock::now();
            project.Save(file);
            const double save = Seconds(start);
            const std::string bytes = FileSystem::Default().ReadFile(file);

            start = Clock::now();
            project.Load(file);
            const double load = Seconds(start);
            project.CheckAdminPassword("582613");

            // Baseline: the same bytes written atomically and read back.
            const std::string copy = (folder / "copy.bin").string();
            start = Clock::now();
            FileSystem::Default().ReplaceFile(copy, bytes);
            (void)FileSystem::Default().ReadFile(copy);
            const double baseline = Seconds(start);

            std::printf("%-10s %8zu bytes  save %.3f s  load %.3f s  (objects %d)  "
                        "baseline write+read %.4f s  target < 0.5 s each\n",
                        compressed ? "compressed" : "plain", bytes.size(), save, load,
                        ObjectRegistry->Count(), baseline);
        }
        tree.Clear();
    }
    ObjectRegistry->Clear();
    std::filesystem::remove_all(folder);
    return 0;
}
