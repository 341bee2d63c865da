// The statistics file (Traffics.dat) as two objects read and write it.
// Invariants: loading never fails; a flushed day's counters load back as
// flushed (the day's earlier counts plus the new ones, modulo 2^32); the
// flush touches only the object's Count and its newest record, never another
// section or an older record; a damaged negative Count stays as it is and the
// record goes below index 0.
#include <charconv>
#include <cstdint>
#include <optional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "platform/clock.h"
#include "platform/ini_file.h"
#include "platform/testing/manual_wall_clock.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/traffic_info.h"
#include "tests/support/object_builders.h"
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
        clock.SetLocal({.year = 2024, .month = 3, .day = 10, .hour = 12});
        SetTrafficFileSystem(&files);
        model.Project().file_name = fuzz::TempPath("plant.orv");
        model.Project().traffic_enabled = true;
        for (const auto& [path, name] : {std::pair{"\\\\Area", "Pump"}, std::pair{"\\\\Area\\Sub", "Valve"}}) {
            objects.push_back(test::AddObject(path, name));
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

std::string RecordKey(std::int64_t index) { return "Value[" + std::to_string(index) + "]"; }

// A record below index 0 is no day's record.
bool BelowZero(const std::string& key) { return SameName(key.substr(0, 7), "Value[-"); }

std::string CountText(const IniFile& ini, const std::string& section) { return ini.ReadString(section, "Count", ""); }

// A Count the file holds as an INI integer; none for any other text.
std::optional<std::int32_t> StoredCount(const IniFile& ini, const std::string& section) {
    std::int32_t count = 0;
    if (!ParseIniInteger(CountText(ini, section), &count)) return std::nullopt;
    return count;
}

// The Count a flush wrote, in decimal and wider than 32 bits (after
// Count=2147483647 it writes 2147483648); 0 for any other text.
std::int64_t WrittenCount(const IniFile& ini, const std::string& section) {
    const std::string text = CountText(ini, section);
    std::int64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    return error == std::errc() && end == text.data() + text.size() ? count : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& world = TheWorld();
    const std::string path = fuzz::TempPath(StatisticsFileName);
    const std::string bytes(fuzz::AsText(data, size));
    test::WriteBytes(path, bytes);

    IniFile before;
    before.SetText(bytes);
    std::vector<std::string> sections;
    for (TTreeNodeData* object : world.objects) sections.push_back(object->GetFullName());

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

    IniFile after;
    after.SetText(test::ReadBytes(path));
    for (std::size_t i = 0; i < world.objects.size(); ++i) {
        const std::optional<std::int32_t> was = StoredCount(before, sections[i]);
        const std::int64_t is = WrittenCount(after, sections[i]);
        if (was) {
            // A negative Count is left alone; any other goes up by one for a new day.
            FUZZ_CHECK(*was < 0 ? CountText(after, sections[i]) == CountText(before, sections[i])
                                : is == *was || is == std::int64_t{*was} + 1,
                       sections[i] + " Count=" + CountText(after, sections[i]) + "\n" + bytes);
        }
        if (is < 1) {
            FUZZ_CHECK(CountText(after, sections[i]) == CountText(before, sections[i]), bytes);
            continue;  // the record went below index 0, where no load looks
        }
        TTrafficInfo& traffic = world.objects[i]->Traffic;
        traffic.Reset();
        traffic.Load();
        FUZZ_CHECK(CountsOf(traffic) == expected[i], bytes);
    }

    // Nothing else changed.
    for (const std::string& section : before.ReadSections()) {
        bool ours = false;
        for (const std::string& name : sections) ours = ours || SameName(section, name);
        if (ours) continue;
        FUZZ_CHECK(after.ReadSectionValues(section) == before.ReadSectionValues(section), section);
    }
    for (const std::string& section : sections) {
        const std::int64_t count = WrittenCount(after, section);
        for (const auto& [key, value] : before.ReadSectionValues(section)) {
            if (SameName(key, "Count") || SameName(key, RecordKey(count - 1)) || BelowZero(key)) continue;
            FUZZ_CHECK(after.ReadString(section, key, "<gone>") == before.ReadString(section, key, ""),
                       section + "/" + key);
        }
    }
    return 0;
}
