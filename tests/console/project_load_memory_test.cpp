// A project loaded into the console's own tree keeps about the memory that
// the load's bound counted for it before building anything, whatever the
// shape of its groups: chains of single groups, many siblings, or both.
#include "platform/files.h"
#include "platform/ini_file.h"
#include "server/console/project_tree_widget.h"
#include "server/engine/engine_objects.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/orv_project_file.h"
#include "tests/support/temp_folder.h"

#include <QTest>
#include <QTreeWidget>

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' own allocator counts what it holds (GCC ships no header
// that declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#define ORVALIS_SANITIZED_ALLOCATOR 1
#endif

using namespace orvalis;

namespace {

// The bytes the process has allocated and not freed.
std::size_t AllocatedNow() {
#ifdef ORVALIS_SANITIZED_ALLOCATOR
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// The text of a project of n objects, object i under the group path path(i).
std::string ProjectText(int n, const std::function<std::string(int)>& path) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        text += "[OBJECT(" + k + ")]\r\nPath=" + path(i) + "\r\nName=O" + k + "\r\n";
    }
    return text + "[Server]\r\nWriteWithZ=0\r\n";
}

// "\g" levels times.
std::string Chain(int levels) {
    std::string chain;
    for (int level = 0; level < levels; ++level) chain += "\\g";
    return chain;
}

}  // namespace

Q_DECLARE_METATYPE(std::function<std::string(int)>)

class ProjectLoadMemoryTest : public QObject {
    Q_OBJECT

private slots:
    void keepsAboutWhatTheBoundCounts_data() {
        QTest::addColumn<int>("objects");
        QTest::addColumn<std::function<std::string(int)>>("path");
        QTest::addColumn<int>("groups");
        QTest::newRow("chains of 1,000 groups") << 4 << std::function<std::string(int)>([](int i) {
            return "\\\\C" + std::to_string(i) + Chain(999);
        }) << 4 * 1000;
        QTest::newRow("chains of 200 groups") << 20 << std::function<std::string(int)>([](int i) {
            return "\\\\C" + std::to_string(i) + Chain(199);
        }) << 20 * 200;
        QTest::newRow("chains of 10 groups") << 400 << std::function<std::string(int)>([](int i) {
            return "\\\\C" + std::to_string(i) + Chain(9);
        }) << 400 * 10;
        QTest::newRow("top-level siblings") << 4000 << std::function<std::string(int)>([](int i) {
            return "\\\\G" + std::to_string(i);
        }) << 4000;
        QTest::newRow("siblings in one group") << 4000 << std::function<std::string(int)>([](int i) {
            return "\\\\Area\\G" + std::to_string(i);
        }) << 4001;
        QTest::newRow("objects in one group") << 4000 << std::function<std::string(int)>([](int) {
            return std::string("\\\\G");
        }) << 1;
        // 20 groups of 20 chains of 8 groups each.
        QTest::newRow("wide and deep") << 400 << std::function<std::string(int)>([](int i) {
            return "\\\\A" + std::to_string(i % 20) + "\\B" + std::to_string(i) + Chain(8);
        }) << 20 + 400 * 9;
    }

    void keepsAboutWhatTheBoundCounts() {
        QFETCH(int, objects);
        QFETCH(std::function<std::string(int)>, path);
        QFETCH(int, groups);
        const test::TempFolder temp;
        const std::filesystem::path folder{temp.path()};
        std::filesystem::create_directories(folder / "keys");
        struct Engine {
            Engine() { CreateEngineObjects(); }
            ~Engine() { FreeEngineObjects(); }
        } engine;
        TProjectFileOptions options;
        options.SealKeyFolder = (folder / "keys").string();
        options.TrafficTimer = false;
        TORVProjectFile project(options);
        QTreeWidget widget;
        TreeWidgetProjectTree tree(&widget, [](TreeWidgetNode* node) { ReleaseNodeData(node); });
        project.SetTreeView(&tree);

        const std::string text = ProjectText(objects, path);
        IniFile ini;
        ini.SetText(text);
        const std::size_t counted = ProjectBuildMemory(ini, SIZE_MAX);
        const std::string file = (folder / "shape.orv").string();
        FileSystem::Default().ReplaceFile(file, text);
        // Once first, so that what the first load of a process makes once
        // (images, the registry's first blocks) is not counted.
        project.Load(file);
        project.ClearTree();

        const std::size_t before = AllocatedNow();
        project.Load(file);
        const std::size_t kept = AllocatedNow() - before;
        QCOMPARE(ObjectRegistry->Count(), objects);
        std::size_t nodes = 0;
        tree.ForEach([&](TreeWidgetNode*) { ++nodes; });
        QCOMPARE(nodes, static_cast<std::size_t>(groups) + 1);
        qInfo("%d groups, %d objects: kept %zu bytes, counted %zu (%zu bytes a group kept)", groups, objects, kept,
              counted, kept / static_cast<std::size_t>(groups));
        // The bound's figures a group and an object are rounded measures of
        // the program as a whole: what this tree and the engine keep stays
        // within an eighth of them.
        QVERIFY2(kept <= counted + counted / 8,
                 qPrintable(QString("kept %1 bytes, the bound counted %2").arg(kept).arg(counted)));
        project.ClearTree();
    }
};

QTEST_MAIN(ProjectLoadMemoryTest)
#include "project_load_memory_test.moc"
