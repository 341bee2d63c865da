// Loading projects of many sibling groups through the console's own tree
// (a QTreeWidget on the offscreen platform): N top-level groups of one object
// each ("flat"), N groups of one object each under one top-level group
// ("wide"), N top-level groups each with a chain of two groups below it
// ("chains"), each for N = 10,000, 20,000, 40,000 and the largest N the memory
// bound of a load accepts; beside the baseline of the same run, N objects in
// one group, which makes no group look-ups. A load whose time grows with the
// square of N shows as a 40,000 / 10,000 ratio far above 4 (the goal: at most 5).
//
//   project_groups_bench [--largest-up-to N]   (skip largest shapes above N)
//   project_groups_bench --only SHAPE N        (one load, e.g. under perf stat)
#include <QApplication>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "bench/bench_project.h"
#include "platform/files.h"
#include "server/console/project_tree_widget.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "tests/support/cpu_time.h"

using namespace orvalis;

namespace {

using Clock = std::chrono::steady_clock;

// The text of a project of n objects, object i under the group path
// path(i).
std::string ProjectText(int n, const std::function<std::string(int)>& path) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        text += "[OBJECT(" + k + ")]\r\nPath=" + path(i) + "\r\nName=O" + k + "\r\n";
    }
    return text + "[Server]\r\n";
}

std::string Flat(int i) { return "\\\\G" + std::to_string(i); }
std::string Wide(int i) { return "\\\\Area\\G" + std::to_string(i); }
std::string Chains(int i) { return "\\\\C" + std::to_string(i) + "\\g\\g"; }
std::string OneGroup(int) { return "\\\\G"; }

// The largest n whose project a load accepts.
int Largest(const std::function<std::string(int)>& path) {
    int low = 1, high = 1;
    while (ProjectLoadMemory(ProjectText(high, path)) <= MaxProjectTextMemory) {
        low = high;
        high *= 2;
    }
    while (high - low > 1) {
        const int middle = low + (high - low) / 2;
        (ProjectLoadMemory(ProjectText(middle, path)) <= MaxProjectTextMemory ? low : high) = middle;
    }
    return low;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int largest_up_to = 1 << 30, only_n = 0;
    const char* only = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--largest-up-to") == 0) largest_up_to = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--only") == 0 && i + 2 < argc) {
            only = argv[i + 1];
            only_n = std::atoi(argv[i + 2]);
        }
    }
    QApplication app(argc, argv);
    const test::TempFolder temp;
    const std::filesystem::path folder{temp.path()};
    struct Engine {
        Engine() { CreateEngineObjects(); }
        ~Engine() { FreeEngineObjects(); }
    } engine;
    TORVProjectFile project(bench::BenchProjectOptions(folder));
    QTreeWidget widget;
    TreeWidgetProjectTree tree(&widget, [](TreeWidgetNode* node) { ReleaseNodeData(node); });
    project.SetTreeView(&tree);

    // The seconds a load of n objects under path(i) takes, and the
    // processor time of the loading thread (steadier on a busy machine).
    struct Took {
        double seconds, cpu;
    };
    auto load = [&](int n, const std::function<std::string(int)>& path) {
        const std::string file = (folder / "groups.orv").string();
        FileSystem::Default().ReplaceFile(file, ProjectText(n, path));
        project.ClearTree();
        const auto start = Clock::now();
        const auto cpu = test::ThreadCpuTimeOf([&] { project.Load(file); });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (ObjectRegistry->Count() != n) std::printf("  !! %d objects loaded, not %d\n", ObjectRegistry->Count(), n);
        project.ClearTree();
        return Took{seconds, cpu.count()};
    };

    std::printf("load of N objects, each in a group of its own, through the console's tree widget\n");
    std::printf("%-8s %9s %9s %9s %12s %12s\n", "shape", "N", "load s", "cpu s", "baseline cpu", "cpu/base");
    struct Shape {
        const char* name;
        std::string (*path)(int);
    };
    auto print = [](const char* name, int n, const Took& took, const Took& base, const char* note) {
        std::printf("%-8s %9d %9.3f %9.3f %12.3f %12.2f%s\n", name, n, took.seconds, took.cpu, base.cpu,
                    took.cpu / base.cpu, note);
    };
    for (const Shape shape : {Shape{"flat", Flat}, Shape{"wide", Wide}, Shape{"chains", Chains}}) {
        if (only != nullptr) {
            // One load of one shape, for a profiler's count of its work.
            if (std::strcmp(only, shape.name) == 0) print(shape.name, only_n, load(only_n, shape.path), Took{0, 1}, "");
            continue;
        }
        double at[2] = {0, 0};
        for (int n : {10000, 20000, 40000}) {
            const Took took = load(n, shape.path);
            const Took base = load(n, OneGroup);
            if (n == 10000) at[0] = took.cpu;
            if (n == 40000) at[1] = took.cpu;
            print(shape.name, n, took, base, "");
        }
        std::printf("%-8s 40,000 / 10,000 (cpu): %.2f (linear 4, goal at most 5)\n", shape.name, at[1] / at[0]);
        const int largest = Largest(shape.path);
        if (largest > largest_up_to) {
            std::printf("%-8s largest accepted N %d: skipped\n", shape.name, largest);
            continue;
        }
        print(shape.name, largest, load(largest, shape.path), load(largest, OneGroup),
              "   (the largest N the bound accepts)");
    }
    return 0;
}
