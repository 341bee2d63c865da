// The statistics file of a year of traffic (objects x 365 daily records):
// loading every object's counters as a project load does, and one traffic
// tick that writes every object. Baselines from the same run: one read and
// parse of the file with a look-up per object, and one atomic replace of the
// same bytes (a tick rewrites the whole file, whatever it changes). Then the
// peak memory of loading from 16 MiB of line feeds, beside reading them.
// Last, the main thread's cost of the traffic ticks of 2,000 busy objects
// while every write fails (a full disk), beside the same ticks writing.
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
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/manual_wall_clock.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/traffic_info.h"
#include "tests/support/cpu_time.h"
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

// The main thread's cost of traffic ticks: processor time per tick and the
// longest tick (wall clock, which a slow disk lengthens too).
struct TickCost {
    double cpu_ms = 0;
    double longest_ms = 0;
};

TickCost Ticks(const std::vector<TTreeNodeData*>& Objects, int Count) {
    TickCost cost;
    for (int i = 0; i < Count; ++i) {
        for (TTreeNodeData* object : Objects) object->Traffic.Add(tdInternalToExternal, 100);
        const auto start = Clock::now();
        cost.cpu_ms += test::ThreadCpuTimeOf([] { TrafficTimerTick(); }).count() * 1000.0;
        cost.longest_ms = std::max(cost.longest_ms, Ms(start));
    }
    cost.cpu_ms /= Count;
    return cost;
}

// 2,000 objects with traffic at every tick and a month of history in the
// file; the ticks that fail beside the same number that write, both through
// the same fault-injecting file system (which, unlike the default one, reads
// the file at every tick to see it unchanged).
void FailingWrites() {
    constexpr int kBusy = 2000;
    constexpr int kHistory = 30;
    constexpr int kTicks = 40;
    const test::TempFolder folder;
    const std::string file = folder / "Traffics.dat";
    {
        IniFile ini;
        for (int i = 0; i < kBusy; ++i) {
            const std::string section = "\\\\Район\\Квартал\\" + Name(i);
            ini.WriteInteger(section, "Count", kHistory);
            for (int d = 0; d < kHistory; ++d) {
                ini.WriteString(section, "Value[" + std::to_string(d) + "]",
                                "01.12.2024,123456,654321,1234567,7654321");
            }
        }
        FileSystem::Default().ReplaceFile(file, ini.Text());
    }
    FaultyFileSystem files;
    const test::ScopedTrafficFileSystem seam(files);
    test::ScopedObjectModel model;
    model.Project().file_name = folder / "plant.orv";
    model.Project().traffic_enabled = true;
    std::vector<TTreeNodeData*> objects;
    for (int i = 0; i < kBusy; ++i) {
        auto* object = new TTreeNodeData();
        object->SetPath("\\\\Район\\Квартал");
        object->SetName(Name(i));
        objects.push_back(object);
    }
    Ticks(objects, 2);  // the file read and parsed once
    const TickCost writing = Ticks(objects, kTicks);
    files.FailWritesAfter(0);
    const TickCost failing = Ticks(objects, kTicks);
    files.Heal();
    TrafficTimerTick();
    const std::uint64_t counted = objects.back()->Traffic.IntRx();
    const bool written = FileSystem::Default().ReadFile(file).find(
                             "Value[" + std::to_string(kHistory) + "]=01.01.2025," + std::to_string(counted) + ",") !=
                         std::string::npos;
    std::printf("statistics file: %d objects x %d records, %ju bytes; %d ticks each\n", kBusy, kHistory + 1,
                static_cast<std::uintmax_t>(std::filesystem::file_size(file)), kTicks);
    // A failing tick keeps the file parsed with the counts it failed to
    // write: it reads the file to see it unchanged and writes nothing, well
    // below a tick that writes. One that parsed the file again at every
    // failure would cost as much as a writing tick or more.
    std::printf("%-40s %9.1f ms   baseline %9.1f ms   ratio %6.2f   (target < 1)\n",
                "cpu per tick, writes failing", failing.cpu_ms, writing.cpu_ms, failing.cpu_ms / writing.cpu_ms);
    std::printf("%-40s %9.1f ms   baseline %9.1f ms   ratio %6.2f   (target < 100 ms)\n",
                "longest tick, writes failing", failing.longest_ms, writing.longest_ms,
                failing.longest_ms / writing.longest_ms);
    std::printf("every count written at the first tick after the cause cleared: %s\n", written ? "yes" : "no");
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

    FailingWrites();
    return 0;
}
