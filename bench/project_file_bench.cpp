// Load and save of a project of 10,000 objects in 500 groups, plain and
// compressed, beside the time a plain write and read of the same bytes
// takes on the same disk in the same run; then the load of port lists over
// the whole port range, beside the load of the same file without them; then
// the clearing of projects of up to 400,000 objects beside their load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "bench/bench_project.h"
#include "platform/files.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/port_list.h"
#include "server/engine/program_port_lists.h"

using namespace orvalis;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    {
        bench::BenchProject bench_project("5000...5099", "7000...7099");
        const std::filesystem::path& folder = bench_project.folder;
        TORVProjectFile& project = bench_project.project;
        bench::BuildProject(500, 20);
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

        // Every port of both lists leaves the free list of about 48,000 ports.
        const std::string bare = (folder / "bare.orv").string();
        const std::string full = (folder / "full.orv").string();
        FileSystem::Default().ReplaceFile(bare, "[Server]\r\n");
        FileSystem::Default().ReplaceFile(
            full, "[Server]\r\n[ExternalPorts]\r\nValue=1...65535\r\n[UnknownObjectsPortList]\r\nValue=1...65535\r\n");
        project.Load(bare);  // the objects above go here, outside the figures
        auto start = Clock::now();
        project.Load(bare);
        const double baseline = Seconds(start);
        start = Clock::now();
        project.Load(full);
        const double load = Seconds(start);
        int free_ports = 0;
        {
            std::lock_guard<std::mutex> lock(PortListLock());
            free_ports = FreePorts->Count();
        }
        std::printf("port lists 1...65535 twice  load %.4f s  (free ports left %d)  "
                    "baseline load without them %.4f s  target < baseline + 0.02 s\n",
                    load, free_ports, baseline);

        // Clearing a project beside loading it: minimal objects in groups of
        // a thousand, every tenth with a port of its own, up to the largest
        // file the parse bound lets through.
        for (int count : {100000, 200000, 400000}) {
            std::string text;
            for (int k = 0; k < count; ++k) {
                text += "[OBJECT(" + std::to_string(k) + ")]\r\nPath=\\\\G" + std::to_string(k / 1000) + "\r\n";
                if (k % 10 == 0) text += "Port=" + std::to_string(2000 + k / 10) + "\r\n";
            }
            text += "[Server]\r\n";
            const std::string many = (folder / "many.orv").string();
            FileSystem::Default().ReplaceFile(many, text);
            // The best of three runs, on a machine that others share.
            double loaded = 1e9, cleared = 1e9;
            int objects = 0;
            for (int run = 0; run < 3; ++run) {
                start = Clock::now();
                try {
                    project.Load(many);
                } catch (const std::exception& e) {
                    std::printf("%d objects: %s\n", count, e.what());
                    break;
                }
                loaded = std::min(loaded, Seconds(start));
                objects = ObjectRegistry->Count();
                start = Clock::now();
                project.ClearTree();
                cleared = std::min(cleared, Seconds(start));
            }
            std::printf("%d objects (%zu bytes)  clear %.3f s  beside load %.3f s  (left %d)  "
                        "target: clear well under 1 s\n",
                        objects, text.size(), cleared, loaded, ObjectRegistry->Count());
        }
    }
    return 0;
}
