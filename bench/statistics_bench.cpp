// The statistics file of a year of traffic (objects x 365 daily records):
// loading every object's counters as a project load does, and one traffic
// tick that writes every object. Baselines from the same run: one read and
// parse of the file with a look-up per object, and one atomic replace of the
// same bytes (a tick rewrites the whole file, whatever it changes). Then the
// peak memory of loading from 16 MiB of line feeds, beside reading them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/testing/manual_wall_clock.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/traffic_info.h"
#include "tests/support/object_model.h"
#include "tests/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvalis;

constexpr int kObjects = 300;
constexpr int kDays = 365;

double Ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Report(const char* name, double figure, double baseline) {
    std::printf("%-40s %9.1f ms   baseline %9.1f ms   ratio %6.2f\n", name, figure, baseline,
                figure / baseline);
}

std::string Name(int i) { return "Объект " + std::to_string(i); }

// The peak resident memory of a child process that runs Work, in MiB.
double PeakMiB(const std::function<void()>& Work) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        Work();
        ::_exit(0);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main() {
    const test::TempFolder folder;
    const std::string file = folder / "Traffics.dat";

    ManualWallClock clock;
    clock.SetLocal({.year = 2025, .month = 1, .day = 1, .hour = 12});
    ScopedWallClock scoped_clock(clock);

    {
        IniFile ini;
        for (int i = 0; i < kObjects; ++i) {
            const std::string section = "\\\\Район\\Квартал\\" + Name(i);
            ini.WriteInteger(section, "Count", kDays);
            for (int d = 0; d < kDays; ++d) {
                ini.WriteString(section, "Value[" + std::to_string(d) + "]",
                                "01.01.2024,123456,654321,1234567,7654321");
            }
        }
        FileSystem::Default().ReplaceFile(file, ini.Text());
    }
    std::printf("statistics file: %d objects x %d records, %ju bytes\n", kObjects, kDays,
                static_cast<std::uintmax_t>(std::filesystem::file_size(file)));

    auto start = Clock::now();
    {
        IniFile ini(file);
        std::size_t found = 0;
        for (int i = 0; i < kObjects; ++i) {
            found += ini.ReadInteger("\\\\Район\\Квартал\\" + Name(i), "Count", 0) > 0;
        }
        if (found != kObjects) return 2;
    }
    const double parse_once = Ms(start);

    double load = 0, tick = 0, tick_one = 0, replace = 0;
    {
        test::ScopedObjectModel model;
        model.Project().file_name = folder / "plant.orv";
        model.Project().traffic_enabled = true;
        std::vector<TTreeNodeData*> objects;
        start = Clock::now();
        for (int i = 0; i < kObjects; ++i) {
            auto* object = new TTreeNodeData();
            object->SetPath("\\\\Район\\Квартал");
            object->SetName(Name(i));
            objects.push_back(object);
        }
        load = Ms(start);

        for (TTreeNodeData* object : objects) object->Traffic.Add(tdInternalToExternal, 100);
        start = Clock::now();
        TrafficTimerTick();
        tick = Ms(start);
        objects[0]->Traffic.Add(tdInternalToExternal, 100);
        start = Clock::now();
        TrafficTimerTick();
        tick_one = Ms(start);

        const std::string bytes = FileSystem::Default().ReadFile(file);
        start = Clock::now();
        FileSystem::Default().ReplaceFile(file, bytes);
        replace = Ms(start);
    }

    Report("load counters of every object", load, parse_once);
    Report("tick writing every object", tick, replace);
    Report("tick writing one object", tick_one, replace);

    // A damaged file of 16 MiB of line feeds: the load that meets it sets it
    // aside within the parse bound. Peak memory of a child process that
    // loads an object's counters from it, beside one that only reads the
    // same file.
    {
        test::ScopedObjectModel model;
        model.Project().file_name = folder / "plant.orv";
        model.Project().traffic_enabled = true;
        const std::string line_feeds(std::size_t{16} << 20, '\n');
        FileSystem::Default().ReplaceFile(file, line_feeds);
        const double read_only = PeakMiB([&] { (void)FileSystem::Default().ReadFile(file); });
        const double loading = PeakMiB([&] {
            auto* object = new TTreeNodeData();
            object->SetPath("\\\\Район\\Квартал");
            object->SetName(Name(0));
        });
        std::printf("%-40s %9.1f MiB  baseline %9.1f MiB (the file read alone)   target < 300 MiB\n",
                    "peak memory, 16 MiB of line feeds", loading, read_only);
        std::printf("set aside: %s\n", std::filesystem::exists(file + ".1") ? "yes" : "no");
    }
    return 0;
}
