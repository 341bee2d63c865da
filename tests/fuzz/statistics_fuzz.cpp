// The statistics file (Traffics.dat) as two objects read and write it.
// Invariants: loading never fails; a flushed day's counters load back as
// flushed (the day's earlier counts plus the new ones); the flush touches
// only the object's Count and the record of the day, never another section
// or another day's record, whatever Count the file held; the Count it writes
// counts the records and reads back.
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
    std::uint64_t int_rx, int_tx, ext_rx, ext_tx;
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

std::string CountText(const IniFile& ini, const std::string& section) { return ini.ReadString(section, "Count", ""); }

// The Count a flush wrote: plain decimal digits; -1 for any other text.
std::int64_t WrittenCount(const IniFile& ini, const std::string& section) {
    const std::string text = CountText(ini, section);
    std::int64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() && text[0] != '-' ? count : -1;
}

// Whether a record text is of the fuzzing day.
bool OfToday(const std::string& record) {
    return StrToDate(record.substr(0, record.find(','))) == TDate{std::chrono::year{2024}, std::chrono::month{3},
                                                                   std::chrono::day{10}};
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
        const std::string& section = sections[i];
        const std::int64_t count = WrittenCount(after, section);
        if (CountText(after, section) == CountText(before, section) &&
            after.ReadSectionValues(section) == before.ReadSectionValues(section)) {
            // Nothing written: only a section whose record indexes reach
            // 10^18 is refused, so that no Count is written that would not
            // read back.
            bool huge = false;
            for (const std::string& key : before.ReadSection(section)) {
                huge = huge || (key.size() >= 26 && SameName(key.substr(0, 6), "Value[") && key[6] != '0');
            }
            FUZZ_CHECK(huge, section + "\n" + bytes);
            continue;
        }
        FUZZ_CHECK(count >= 1, section + " Count=" + CountText(after, section) + "\n" + bytes);
        // The record of the day is the last one, and Count counts up to it.
        FUZZ_CHECK(after.ValueExists(section, RecordKey(count - 1)) && !after.ValueExists(section, RecordKey(count)),
                   section + " Count=" + CountText(after, section) + "\n" + bytes);
        // Every other record keeps its value; the day's record was there
        // before only as the same day's.
        for (const auto& [key, value] : before.ReadSectionValues(section)) {
            if (SameName(key, "Count")) continue;
            if (SameName(key, RecordKey(count - 1))) {
                FUZZ_CHECK(OfToday(before.ReadString(section, key, "")), section + "/" + key + "\n" + bytes);
                continue;
            }
            FUZZ_CHECK(after.ReadString(section, key, "<gone>") == before.ReadString(section, key, ""),
                       section + "/" + key + "\n" + bytes);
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
    return 0;
}
