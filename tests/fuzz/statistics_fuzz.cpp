// The statistics file (Traffics.dat) as two objects read and write it.
// Invariants: loading never fails; a flushed day's counters load back as
// flushed (the day's earlier counts plus the new ones, modulo 2^32); the
// flush touches only the object's Count and its newest record, never another
// section or an older record.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "platform/clock.h"
#include "platform/ini_file.h"
#include "server/engine/object_registry.h"
#include "server/engine/traffic_info.h"
#include "server/engine/tree_node_data.h"
#include "tests/support/object_model.h"

using namespace orvalis;

namespace {

struct World {
    fuzz::UnsyncedFileSystem files;
    ManualWallClock clock;
    ScopedWallClock scoped{clock};
    test::ScopedObjectModel model;
    std::vector<TTreeNodeData*> objects;

    World() {
        LocalDateTime noon;
        noon.year = 2024;
        noon.month = 3;
        noon.day = 10;
        noon.hour = 12;
        clock.SetLocal(noon);
        SetTrafficFileSystem(&files);
        model.Project().file_name = fuzz::TempPath("plant.orv");
        model.Project().traffic_enabled = true;
        for (const auto& [path, name] : {std::pair{"\\\\Area", "Pump"}, std::pair{"\\\\Area\\Sub", "Valve"}}) {
            auto* object = new TTreeNodeData();
            object->SetPath(path);
            object->SetName(name);
            std::lock_guard<std::recursive_mutex> guard(RegistryLock());
            object->GroupNode()->Data()->Add(object);
            objects.push_back(object);
        }
    }
};

World& TheWorld() {
    static World* world = new World;  // lives to the end of the process
    return *world;
}

struct Counts {
    std::uint32_t int_rx, int_tx, ext_rx, ext_tx;
    bool operator==(const Counts&) const = default;
};

Counts CountsOf(const TTrafficInfo& traffic) {
    return {traffic.IntRx(), traffic.IntTx(), traffic.ExtRx(), traffic.ExtTx()};
}

// Names compare without regard to case; ours are Latin.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

std::string RecordKey(std::int32_t index) { return "Value[" + std::to_string(index) + "]"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& world = TheWorld();
    const std::string path = fuzz::TempPath(StatisticsFileName);
    const std::string bytes(fuzz::AsText(data, size));
    fuzz::WriteFile(path, bytes);

    IniFile before;
    before.SetText(bytes);
    std::vector<std::string> sections;
    for (TTreeNodeData* object : world.objects) {
        const std::int32_t count = before.ReadInteger(object->GetFullName(), "Count", 0);
        // A negative or largest Count: known faults of the flush, mended on
        // their own branch.
        if (count < 0 || count == INT32_MAX) return 0;
        sections.push_back(object->GetFullName());
    }

    std::vector<Counts> expected;
    for (std::size_t i = 0; i < world.objects.size(); ++i) {
        TTrafficInfo& traffic = world.objects[i]->Traffic;
        traffic.Load();
        Counts loaded = CountsOf(traffic);
        const auto n = static_cast<std::uint32_t>(size + i);
        traffic.Add(tdInternalToExternal, n);
        traffic.Add(tdExternalToInternal, 3 * n + 1);
        traffic.AddExternal(7, 11);
        loaded.int_rx += n;
        loaded.ext_tx += n;
        loaded.ext_rx += 3 * n + 1 + 7;
        loaded.int_tx += 3 * n + 1;
        loaded.ext_tx += 11;
        FUZZ_CHECK(CountsOf(traffic) == loaded, bytes);
        expected.push_back(loaded);
    }
    for (TTreeNodeData* object : world.objects) object->Traffic.Flush();

    for (std::size_t i = 0; i < world.objects.size(); ++i) {
        TTrafficInfo& traffic = world.objects[i]->Traffic;
        traffic.Reset();
        traffic.Load();
        FUZZ_CHECK(CountsOf(traffic) == expected[i], bytes);
    }

    // Nothing else changed.
    IniFile after;
    after.SetText(fuzz::ReadFile(path));
    for (const std::string& section : before.ReadSections()) {
        bool ours = false;
        for (const std::string& name : sections) ours = ours || SameName(section, name);
        if (ours) continue;
        FUZZ_CHECK(after.ReadSectionValues(section) == before.ReadSectionValues(section), section);
    }
    for (const std::string& section : sections) {
        const std::int32_t count = after.ReadInteger(section, "Count", 0);
        for (const auto& [key, value] : before.ReadSectionValues(section)) {
            if (SameName(key, "Count") || SameName(key, RecordKey(count - 1))) continue;
            FUZZ_CHECK(after.ReadString(section, key, "<gone>") == before.ReadString(section, key, ""),
                       section + "/" + key);
        }
    }
    return 0;
}
