#include "server/engine/traffic_info.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/error.h"
#include "platform/single_instance.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/manual_wall_clock.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/thread_service.h"
#include "tests/engine/project_file_fixture.h"
#include "tests/support/object_model.h"
#include "tests/support/test_main_thread.h"
#include "tests/support/temp_folder.h"

namespace orvalis {
namespace {

using test::ScopedObjectModel;
using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

LocalDateTime At(int year, int month, int day, int hour = 10, int minute = 0, int second = 0,
                 int millisecond = 0) {
    LocalDateTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.millisecond = millisecond;
    return t;
}

TDate Date(int year, unsigned month, unsigned day) {
    return TDate{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
}

// The object model with a project in a fresh folder and a wall clock that
// moves only when the test says so.
class TrafficTest : public ::testing::Test {
protected:
    TrafficTest() : scoped_clock_(clock_) {
        clock_.SetLocal(At(2024, 3, 10));
        model_.Project().file_name = folder_ / "plant.orv";
        model_.Project().traffic_enabled = true;
    }

    // A new object placed by Path and named Name, in its group's list.
    TTreeNodeData* NewObject(const std::string& Path, const std::string& Name) {
        auto* object = new TTreeNodeData();
        object->SetPath(Path);
        object->SetName(Name);
        if (object->GroupNode() != nullptr) object->GroupNode()->Data()->Add(object);
        return object;
    }

    std::string StatisticsFile() const { return folder_ / "Traffics.dat"; }

    TempFolder folder_;
    ManualWallClock clock_;
    ScopedWallClock scoped_clock_;
    ScopedObjectModel model_;
};

TEST_F(TrafficTest, AddCountsByDirectionAndSetsTheIcons) {
    struct Case {
        TTrafficDirection direction;
        std::uint32_t int_rx, int_tx, ext_rx, ext_tx;
        std::int32_t internal_icon, external_icon;
    };
    const std::vector<Case> cases = {
        {tdInternalIn, 10, 0, 0, 0, imgToObject, 0},
        {tdExternalIn, 0, 0, 10, 0, 0, imgFromObject},
        {tdInternalToExternal, 10, 0, 0, 10, imgToObject, imgToObject},
        {tdExternalToInternal, 0, 10, 10, 0, imgFromObject, imgFromObject},
    };
    TTreeNodeData* object = NewObject("\\\\Area", "Pump");
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.direction));
        object->Traffic.Reset();
        EXPECT_FALSE(object->Traffic.NeedsFlush());
        object->Traffic.Add(c.direction, 10);
        EXPECT_EQ(object->Traffic.IntRx(), c.int_rx);
        EXPECT_EQ(object->Traffic.IntTx(), c.int_tx);
        EXPECT_EQ(object->Traffic.ExtRx(), c.ext_rx);
        EXPECT_EQ(object->Traffic.ExtTx(), c.ext_tx);
        EXPECT_EQ(object->Traffic.InternalIcon(), c.internal_icon);
        EXPECT_EQ(object->Traffic.ExternalIcon(), c.external_icon);
        EXPECT_TRUE(object->Traffic.NeedsFlush());
    }

    object->Traffic.Reset();
    object->Traffic.Add(tdInternalIn, 120);
    object->Traffic.Add(tdExternalToInternal, 35);
    object->Traffic.AddExternal(13, 39);
    EXPECT_EQ(object->Traffic.InternalText(), "120 / 35");
    EXPECT_EQ(object->Traffic.ExternalText(), "48 / 39");
    EXPECT_EQ(object->Traffic.InternalIcon(), imgFromObject) << "AddExternal leaves the icons";

    // Counters count on past 2^32, in the file too.
    object->Traffic.Reset();
    object->Traffic.Add(tdInternalIn, 4294967295u);
    object->Traffic.Add(tdInternalIn, 2);
    object->Traffic.Add(tdExternalToInternal, 4294967295u);
    object->Traffic.Add(tdExternalToInternal, 4294967295u);
    EXPECT_EQ(object->Traffic.IntRx(), 4294967297u);
    EXPECT_EQ(object->Traffic.InternalText(), "4294967297 / 8589934590");
    EXPECT_EQ(object->Traffic.ExternalText(), "8589934590 / 0");
    TrafficTimerTick();
    EXPECT_EQ(ReadBytes(StatisticsFile()),
              "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,4294967297,8589934590,8589934590,0\r\n");
    object->Traffic.Reset();
    object->Traffic.Load();
    EXPECT_EQ(object->Traffic.IntTx(), 8589934590u);
    EXPECT_EQ(object->Traffic.AsText(), "10.03.2024,4294967297,8589934590,8589934590,0");
}

TEST_F(TrafficTest, ActivityIconsAgeWithTheRefreshes) {
    TTreeNodeData* object = NewObject("\\\\Area", "Pump");
    struct Case {
        std::int32_t refresh_time;
        int shown;  // refreshes that still return the icon
    };
    // 1000 / RefreshTime / 2 for every positive period; 0 and below age as 20.
    for (const Case c : {Case{100, 5}, Case{250, 2}, Case{600, 0}, Case{19, 26}, Case{10, 50},
                         Case{1, 500}, Case{20, 25}, Case{0, 25}, Case{-5, 25}}) {
        SCOPED_TRACE(c.refresh_time);
        model_.Project().refresh_time = c.refresh_time;
        object->Traffic.Add(tdInternalToExternal, 1);
        for (int i = 0; i < c.shown; ++i) {
            ASSERT_EQ(object->Traffic.InternalActivity(), imgToObject) << i;
            ASSERT_EQ(object->Traffic.ExternalActivity(), imgToObject) << i;
        }
        EXPECT_EQ(object->Traffic.InternalActivity(), 0);
        EXPECT_EQ(object->Traffic.ExternalActivity(), 0);
        EXPECT_EQ(object->Traffic.InternalActivity(), 0);
    }

    // A new transfer starts the count again.
    model_.Project().refresh_time = 100;
    object->Traffic.Add(tdExternalIn, 1);
    for (int i = 0; i < 3; ++i) object->Traffic.ExternalActivity();
    object->Traffic.Add(tdExternalIn, 1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(object->Traffic.ExternalActivity(), imgFromObject);
    EXPECT_EQ(object->Traffic.ExternalActivity(), 0);
}

TEST_F(TrafficTest, RecordTextRoundTripAndUnreadableRecords) {
    TTreeNodeData* object = NewObject("\\\\Area", "Pump");
    object->Traffic.SetAsText("09.03.2024,3000000000,1,4294967295,0");
    EXPECT_EQ(object->Traffic.Day(), Date(2024, 3, 9));
    EXPECT_EQ(object->Traffic.IntRx(), 3000000000u);
    EXPECT_EQ(object->Traffic.ExtRx(), 4294967295u);
    EXPECT_EQ(object->Traffic.AsText(), "09.03.2024,3000000000,1,4294967295,0");
    EXPECT_FALSE(object->Traffic.Dirty()) << "reading a record leaves Dirty alone";

    object->Traffic.SetAsText("1.2.2023, 7 ,x,4294967296,-1");
    EXPECT_EQ(object->Traffic.Day(), Date(2023, 2, 1));
    EXPECT_EQ(object->Traffic.AsText(), "01.02.2023,7,0,4294967296,0");

    object->Traffic.SetAsText("1.2.2023,18446744073709551615,18446744073709551616,1e3,0x10");
    EXPECT_EQ(object->Traffic.AsText(), "01.02.2023,18446744073709551615,0,0,0");

    object->Traffic.SetAsText("31.02.2024,1,2,3,4");
    EXPECT_FALSE(object->Traffic.Day().ok()) << "not a date";
    EXPECT_EQ(object->Traffic.IntTx(), 2u);

    for (const std::string text : {"10.03.2024,1,2,3", "10.03.2024,1,2,3,4,5", "", "garbage"}) {
        SCOPED_TRACE(text);
        object->Traffic.SetAsText("09.03.2024,1,1,1,1");
        object->Traffic.SetAsText(text);
        EXPECT_EQ(object->Traffic.AsText(), "10.03.2024,0,0,0,0") << "reset to today";
    }

    EXPECT_EQ(StrToDate(" 10.03.2024 "), Date(2024, 3, 10));
    for (const std::string text : {"10.03.24", "10/03/2024", "10.03.2024x", "a.b.c", ""}) {
        EXPECT_FALSE(StrToDate(text).ok()) << text;
    }
}

// Three days of a scripted clock against the exact bytes of the file.
TEST_F(TrafficTest, ThreeDaysOfStatisticsFile) {
    TTreeNodeData* pump = NewObject("\\\\Area\\Block", "Pump 3");
    TTreeNodeData* nasos = NewObject("\\\\Area", "Насос");
    TTreeNodeData* stranger = NewObject("\\\\Неизвестные подключения", "Гость");
    ASSERT_TRUE(stranger->Unknown());

    // Day 1: the first write appends, later writes rewrite the record.
    pump->Traffic.Add(tdInternalToExternal, 10);
    stranger->Traffic.Add(tdExternalIn, 99);
    TrafficTimerTick();
    const std::string pump_section = "[\\\\Area\\Block\\Pump 3]\r\n";
    EXPECT_EQ(ReadBytes(StatisticsFile()),
              pump_section + "Count=1\r\nValue[0]=10.03.2024,10,0,0,10\r\n");
    EXPECT_FALSE(pump->Traffic.NeedsFlush());

    pump->Traffic.Add(tdExternalToInternal, 7);
    TrafficTimerTick();
    EXPECT_EQ(ReadBytes(StatisticsFile()),
              pump_section + "Count=1\r\nValue[0]=10.03.2024,10,7,7,10\r\n");

    // The last bytes before midnight are written at the first tick of the
    // next day, still as the counts of their own day.
    clock_.SetLocal(At(2024, 3, 10, 23, 59, 59, 900));
    pump->Traffic.Add(tdInternalIn, 5);
    clock_.SetLocal(At(2024, 3, 11, 0, 0, 0, 400));
    EXPECT_TRUE(nasos->Traffic.NeedsFlush()) << "the day changed";
    TrafficTimerTick();
    const std::string after_day1 =
        pump_section + "Count=1\r\nValue[0]=10.03.2024,15,7,7,10\r\n";
    EXPECT_EQ(ReadBytes(StatisticsFile()), after_day1);
    EXPECT_EQ(pump->Traffic.AsText(), "11.03.2024,0,0,0,0") << "restarted for the new day";
    EXPECT_FALSE(nasos->Traffic.NeedsFlush());

    // Day 2 passes without traffic: no record.
    clock_.SetLocal(At(2024, 3, 11, 18));
    TrafficTimerTick();
    EXPECT_EQ(ReadBytes(StatisticsFile()), after_day1);

    // Day 3: its first tick only restarts the counters; traffic then
    // appends a record, and the other object gets its section.
    clock_.SetLocal(At(2024, 3, 12, 9));
    TrafficTimerTick();
    EXPECT_EQ(ReadBytes(StatisticsFile()), after_day1);
    pump->Traffic.AddExternal(13, 39);
    nasos->Traffic.Add(tdExternalToInternal, 4000000000u);
    stranger->Traffic.Add(tdInternalIn, 1);
    TrafficTimerTick();
    const std::string expected =
        pump_section +
        "Count=2\r\n"
        "Value[0]=10.03.2024,15,7,7,10\r\n"
        "Value[1]=12.03.2024,0,0,13,39\r\n"
        "[\\\\Area\\" + Utf8ToCp1251("Насос") + "]\r\n"
        "Count=1\r\n"
        "Value[0]=12.03.2024,0,4000000000,4000000000,0\r\n";
    EXPECT_EQ(ReadBytes(StatisticsFile()), expected);

    // Direct Flush behaves as the tick does for one object.
    pump->Traffic.Add(tdInternalIn, 1);
    pump->Traffic.Flush();
    EXPECT_NE(ReadBytes(StatisticsFile()).find("Value[1]=12.03.2024,1,0,13,39\r\n"),
              std::string::npos);
    EXPECT_EQ(ReadBytes(StatisticsFile()).find("Value[2]"), std::string::npos);
}

TEST_F(TrafficTest, FirstWriteOfADayAppendsAfterEarlierDays) {
    WriteBytes(StatisticsFile(),
               "[\\\\Area\\Pump]\r\nCount=2\r\nValue[0]=01.03.2024,1,1,1,1\r\n"
               "Value[1]=05.03.2024,2,2,2,2\r\n");
    TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
    EXPECT_EQ(pump->Traffic.AsText(), "10.03.2024,0,0,0,0") << "no record of today";
    pump->Traffic.Add(tdInternalIn, 3);
    TrafficTimerTick();
    pump->Traffic.Add(tdInternalIn, 4);
    TrafficTimerTick();
    EXPECT_EQ(ReadBytes(StatisticsFile()),
              "[\\\\Area\\Pump]\r\nCount=3\r\nValue[0]=01.03.2024,1,1,1,1\r\n"
              "Value[1]=05.03.2024,2,2,2,2\r\nValue[2]=10.03.2024,7,0,0,0\r\n");
}

TEST_F(TrafficTest, ADamagedCountNeverOverwritesAnotherDaysRecord) {
    const std::string oldest = "Value[0]=01.03.2024,1,1,1,1\r\n";
    const std::string second = "Value[1]=05.03.2024,2,2,2,2\r\n";
    const std::string today = "=10.03.2024,7,0,0,0\r\n";
    struct Case {
        std::string count;     // "Count" as the file holds it
        std::string records;   // the records the section holds
        std::string written;   // the section's lines after two writes today
        std::uint64_t loaded = 0;  // today's IntRx the file already holds
    };
    const std::vector<Case> cases = {
        {"x", oldest, "Count=2\r\n" + oldest + "Value[1]" + today},
        {"", oldest, "Count=2\r\n" + oldest + "Value[1]" + today},
        {"2x", oldest, "Count=2\r\n" + oldest + "Value[1]" + today},
        {"1e3", oldest, "Count=2\r\n" + oldest + "Value[1]" + today},
        {"0", oldest, "Count=2\r\n" + oldest + "Value[1]" + today},
        {"-1", oldest, "Count=2\r\n" + oldest + "Value[1]" + today},
        {"-9223372036854775808", oldest, "Count=2\r\n" + oldest + "Value[1]" + today},
        {"2147483647", oldest, "Count=2\r\n" + oldest + "Value[1]" + today},
        {"0x1FFFFFFFF", oldest, "Count=2\r\n" + oldest + "Value[1]" + today},
        {"0xFFFFFFFF", oldest, "Count=2\r\n" + oldest + "Value[1]" + today},
        {"99999999999999999999", oldest, "Count=2\r\n" + oldest + "Value[1]" + today},
        {"9999999999999999999", oldest, "Count=2\r\n" + oldest + "Value[1]" + today},
        // Too small for the records present.
        {"1", oldest + second, "Count=3\r\n" + oldest + second + "Value[2]" + today},
        // Records with a gap: the highest index is the last record.
        {"x", oldest + "Value[5]=05.03.2024,2,2,2,2\r\n",
         "Count=7\r\n" + oldest + "Value[5]=05.03.2024,2,2,2,2\r\nValue[6]" + today},
        // A Count of the records before a gap: the day goes after the
        // record beyond the gap, so the Count written counts them all.
        {"1", oldest + "Value[2]=05.03.2024,2,2,2,2\r\n",
         "Count=4\r\n" + oldest + "Value[2]=05.03.2024,2,2,2,2\r\nValue[3]" + today},
        // Today's record beyond a gap after the Count's: the day goes on in
        // it, one record of the day.
        {"2", oldest + second + "Value[3]=10.03.2024,7000,0,0,0\r\n",
         "Count=4\r\n" + oldest + second + "Value[3]=10.03.2024,7007,0,0,0\r\n", 7000},
        // No Count at all, records present.
        {"<none>", oldest, "Value[0]=01.03.2024,1,1,1,1\r\nCount=2\r\nValue[1]" + today},
        // The largest Count the program writes reads back: the second write
        // of the day rewrites the record the first one appended.
        {"999999999999999999", "Value[999999999999999998]=01.03.2024,1,1,1,1\r\n",
         "Count=1000000000000000000\r\nValue[999999999999999998]=01.03.2024,1,1,1,1\r\n"
         "Value[999999999999999999]" + today},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Count=" + c.count);
        const std::string count_line = c.count == "<none>" ? "" : "Count=" + c.count + "\r\n";
        WriteBytes(StatisticsFile(), "[\\\\Area\\Pump]\r\n" + count_line + c.records);
        TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
        EXPECT_EQ(pump->Traffic.AsText(), "10.03.2024," + std::to_string(c.loaded) + ",0,0,0");
        pump->Traffic.Add(tdInternalIn, 3);
        TrafficTimerTick();
        pump->Traffic.Add(tdInternalIn, 4);
        TrafficTimerTick();
        EXPECT_EQ(ReadBytes(StatisticsFile()), "[\\\\Area\\Pump]\r\n" + c.written);
        pump->SetName("Elsewhere");
        pump->SetName("Pump");
        EXPECT_EQ(pump->Traffic.AsText(), "10.03.2024," + std::to_string(c.loaded + 7) + ",0,0,0");
        pump->SetName("Done");  // out of the way of the next case's section
    }
}

TEST_F(TrafficTest, AStatisticsFileTooLargeToReadIsSetAsideAndANewOneBegins) {
    // One over the size bound, one within it whose parsed lines would take
    // more memory than allowed; each goes aside under the next free name,
    // never over the one before.
    const std::string too_big = "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=09.03.2024,1,1,1,1\r\n" +
                                std::string(MaxStatisticsFileSize, ';');
    const std::string too_many_lines(3'000'000, '\n');
    const std::vector<std::string> files = {too_big, too_many_lines};
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        WriteBytes(StatisticsFile(), files[i]);
        model_.Project().journal.clear();
        TTreeNodeData* pump = NewObject("\\\\Area", i == 0 ? "Pump" : "Valve");
        EXPECT_EQ(pump->Traffic.AsText(), "10.03.2024,0,0,0,0");
        const std::string aside = StatisticsFile() + "." + std::to_string(i + 1);
        EXPECT_EQ(ReadBytes(aside), files[i]) << "kept whole under a new name";
        ASSERT_EQ(model_.Project().journal.size(), 1u);
        EXPECT_EQ(model_.Project().journal[0].rfind("Файл статистики \"" + StatisticsFile() + "\"", 0), 0u)
            << model_.Project().journal[0];
        EXPECT_NE(model_.Project().journal[0].find("\"" + aside + "\""), std::string::npos);
        pump->Traffic.Add(tdInternalIn, 5);
        TrafficTimerTick();
        EXPECT_EQ(ReadBytes(StatisticsFile()),
                  "[\\\\Area\\" + pump->Name() + "]\r\nCount=1\r\nValue[0]=10.03.2024,5,0,0,0\r\n");
        pump->SetName("Done" + std::to_string(i));
    }
    EXPECT_EQ(ReadBytes(StatisticsFile() + ".1"), too_big);
}

TEST_F(TrafficTest, LoadTakesTodaysRecordOrStartsFromZero) {
    WriteBytes(StatisticsFile(),
               "[\\\\Area\\Today]\r\nCount=2\r\nValue[0]=09.03.2024,1,1,1,1\r\n"
               "Value[1]=10.03.2024,5,6,7,8\r\n"
               "[\\\\Area\\Old]\r\nCount=1\r\nValue[0]=09.03.2024,1,2,3,4\r\n"
               "[\\\\Area\\Short]\r\nCount=1\r\nValue[0]=10.03.2024,1,2,3\r\n"
               "[\\\\Area\\NoDate]\r\nCount=1\r\nValue[0]=yesterday,1,2,3,4\r\n"
               "[\\\\Area\\NoCount]\r\nValue[0]=10.03.2024,1,2,3,4\r\n"
               "[\\\\Area\\BadCount]\r\nCount=x\r\nValue[0]=10.03.2024,1,2,3,4\r\n");
    struct Case {
        std::string name, text;
    };
    const std::vector<Case> cases = {
        {"Today", "10.03.2024,5,6,7,8"},   {"Old", "10.03.2024,0,0,0,0"},
        {"Short", "10.03.2024,0,0,0,0"},   {"NoDate", "10.03.2024,0,0,0,0"},
        // A Count that does not count the records: the last record counts.
        {"NoCount", "10.03.2024,1,2,3,4"}, {"BadCount", "10.03.2024,1,2,3,4"},
        {"Missing", "10.03.2024,0,0,0,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTreeNodeData* object = NewObject("\\\\Area", "Before");
        object->Traffic.Add(tdInternalIn, 1000);
        object->SetName(c.name);
        EXPECT_EQ(object->Traffic.AsText(), c.text);
    }

    // Renaming starts the new name's section from its own record of today,
    // or from zero; moving to another group likewise.
    TTreeNodeData* object = NewObject("\\\\Area", "Today");
    EXPECT_EQ(object->Traffic.AsText(), "10.03.2024,5,6,7,8");
    object->SetName("Renamed");
    EXPECT_EQ(object->Traffic.AsText(), "10.03.2024,0,0,0,0");
    object->SetName("Today");
    EXPECT_EQ(object->Traffic.AsText(), "10.03.2024,5,6,7,8");
    object->SetPath("\\\\Elsewhere");
    EXPECT_EQ(object->Traffic.AsText(), "10.03.2024,0,0,0,0");
    object->Traffic.Add(tdInternalIn, 1);
    TrafficTimerTick();
    const std::string bytes = ReadBytes(StatisticsFile());
    EXPECT_NE(bytes.find("Value[1]=10.03.2024,5,6,7,8\r\n"), std::string::npos)
        << "the old section stays untouched";
    EXPECT_NE(bytes.find("[\\\\Elsewhere\\Today]\r\nCount=1\r\nValue[0]=10.03.2024,1,0,0,0\r\n"),
              std::string::npos);

    // An unknown object is reset and never reads.
    object->Traffic.Add(tdInternalIn, 1);
    object->SetPath("\\\\Неизвестные подключения");
    EXPECT_EQ(object->Traffic.AsText(), "10.03.2024,0,0,0,0");
}

// Counts made since the last tick belong to the section the object had:
// a new name or group writes them there before the object takes its new
// section, and the way back finds them. With a tick between the ways or
// not, nothing counted in a section is lost.
TEST_F(TrafficTest, ARenameOrMoveHandsOnTheCountsNotYetWritten) {
    struct Case {
        std::string name;
        std::function<void(TTreeNodeData*)> away, back;
        std::string away_section;  // empty: no section while away
        std::uint64_t away_count = 0;  // the counters once away
    };
    const std::vector<Case> cases = {
        {"a rename", [](TTreeNodeData* o) { o->SetName("Elsewhere"); }, [](TTreeNodeData* o) { o->SetName("Pump"); },
         "[\\\\Area\\Elsewhere]"},
        {"a move", [](TTreeNodeData* o) { o->SetPath("\\\\Other"); },
         [](TTreeNodeData* o) { o->SetPath("\\\\Area"); }, "[\\\\Other\\Pump]"},
        {"a move into a group below",
         [](TTreeNodeData* o) { o->SetPath("\\\\Area\\Pump"); },
         [](TTreeNodeData* o) { o->SetPath("\\\\Area"); }, "[\\\\Area\\Pump\\Pump]"},
        {"a drop onto another group's node",
         [&](TTreeNodeData* o) {
             TTreeNodeData* other = NewObject("\\\\Third", "Holder");
             o->SetGroupNode(other->GroupNode());
         },
         [&](TTreeNodeData* o) {
             TTreeNodeData* home = NewObject("\\\\Area", "Home");
             o->SetGroupNode(home->GroupNode());
         },
         "[\\\\Third\\Pump]"},
        // Without a group the counters are left as they are, and not written.
        {"out of every group", [](TTreeNodeData* o) { o->SetPath(""); },
         [](TTreeNodeData* o) { o->SetPath("\\\\Area"); }, "", 17},
        {"among the unknown", [](TTreeNodeData* o) { o->SetPath("\\\\Неизвестные подключения"); },
         [](TTreeNodeData* o) { o->SetPath("\\\\Area"); }, ""},
    };
    for (const Case& c : cases) {
        for (const bool tick_away : {false, true}) {
            SCOPED_TRACE(c.name + (tick_away ? ", a tick while away" : ", no tick while away"));
            std::filesystem::remove(StatisticsFile());
            TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
            pump->Traffic.Add(tdInternalIn, 10);
            TrafficTimerTick();
            pump->Traffic.Add(tdInternalIn, 7);
            c.away(pump);
            EXPECT_EQ(pump->Traffic.IntRx(), c.away_count) << "the new section's own counts";
            pump->Traffic.Add(tdInternalIn, 3);
            if (tick_away) TrafficTimerTick();
            c.back(pump);
            EXPECT_EQ(pump->Traffic.IntRx(), 17u) << "today's counts of the section, written or not";
            pump->Traffic.Add(tdInternalIn, 5);
            TrafficTimerTick();
            const std::string bytes = ReadBytes(StatisticsFile());
            EXPECT_NE(bytes.find("[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,22,0,0,0\r\n"), std::string::npos)
                << bytes;
            if (c.away_section.empty()) {
                EXPECT_EQ(bytes.find(",3,0,0,0"), std::string::npos) << bytes;
            } else {
                EXPECT_NE(bytes.find(c.away_section + "\r\nCount=1\r\nValue[0]=10.03.2024,3,0,0,0\r\n"),
                          std::string::npos)
                    << bytes;
            }
            pump->SetName("Done");
            TrafficTimerTick();
            delete pump;
        }
    }
}

// A group renamed, or the project saved in another folder, gives the
// object another section or file without a new load: the day's counts go
// on there whole, and on the way back only the counts made since are added
// to what the old section holds.
TEST_F(TrafficTest, AGroupRenamedOrAProjectSavedElsewhereAndBackCountsEachByteOnce) {
    TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
    const auto record = [&](const std::string& file, const std::string& group) {
        const std::string bytes = ReadBytes(file);
        const std::string head = "[\\\\" + group + "\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,";
        const std::size_t at = bytes.find(head);
        return at == std::string::npos ? std::string("none") : bytes.substr(at + head.size(), bytes.find('\r', at + head.size()) - at - head.size());
    };
    pump->Traffic.Add(tdInternalIn, 10);
    TrafficTimerTick();
    model_.Tree().SetText(pump->GroupNode(), "Aera");
    pump->Traffic.Add(tdInternalIn, 5);
    TrafficTimerTick();
    EXPECT_EQ(record(StatisticsFile(), "Aera"), "15,0,0,0");
    model_.Tree().SetText(pump->GroupNode(), "Area");
    pump->Traffic.Add(tdInternalIn, 1);
    TrafficTimerTick();
    EXPECT_EQ(record(StatisticsFile(), "Area"), "16,0,0,0");
    EXPECT_EQ(record(StatisticsFile(), "Aera"), "15,0,0,0");

    const std::string elsewhere = folder_ / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    model_.Project().file_name = elsewhere + "/plant.orv";
    pump->Traffic.Add(tdInternalIn, 2);
    TrafficTimerTick();
    EXPECT_EQ(record(elsewhere + "/Traffics.dat", "Area"), "18,0,0,0");
    model_.Project().file_name = folder_ / "plant.orv";
    pump->Traffic.Add(tdInternalIn, 1);
    TrafficTimerTick();
    EXPECT_EQ(record(StatisticsFile(), "Area"), "19,0,0,0");
    EXPECT_EQ(record(elsewhere + "/Traffics.dat", "Area"), "18,0,0,0");
    EXPECT_EQ(pump->Traffic.IntRx(), 19u);
}

// The IntRx of the section's record of Day in File ("none" without one).
std::string RecordIntRx(const std::string& File, const std::string& Section, const std::string& Day) {
    std::string bytes;
    try {
        bytes = ReadBytes(File);
    } catch (const std::exception&) {
        return "none";
    }
    const std::size_t at = bytes.find("[" + Section + "]\r\n");
    if (at == std::string::npos) return "none";
    const std::size_t end = std::min(bytes.find("\r\n[", at + 1), bytes.size());
    for (std::size_t v = bytes.find("]=" + Day + ",", at); v < end; v = bytes.find("]=" + Day + ",", v + 1)) {
        const std::size_t from = v + 3 + Day.size();
        return bytes.substr(from, bytes.find(',', from) - from);
    }
    return "none";
}

// An object leaves a section and comes back with something between: a
// load of another name or group, a restart, a Save As, a midnight. Each
// byte reaches each section of its day once; a group renamed or a project
// saved elsewhere carries the day's counts on whole, a new name or group
// starts from that section's own figure.
TEST_F(TrafficTest, EachByteReachesEachSectionOnceHoweverTheObjectLeavesAndComesBack) {
    struct Expected {
        std::string file;  // "" the project's folder, else a folder in it
        std::string section;
        std::string day;
        std::string int_rx;  // "none": no record of that day
    };
    struct Case {
        std::string name;
        std::string steps;
        std::vector<Expected> expected;
    };
    const std::string d10 = "10.03.2024", d11 = "11.03.2024";
    const std::vector<Case> cases = {
        {"nothing between", "+10 tick group:Aera +5 tick group:Area +1 tick",
         {{"", "\\\\Area\\Pump", d10, "16"}, {"", "\\\\Aera\\Pump", d10, "15"}}},
        {"a rename out and back between",
         "+10 tick group:Aera +5 tick name:Pump2 name:Pump group:Area +1 tick",
         {{"", "\\\\Area\\Pump", d10, "16"}, {"", "\\\\Aera\\Pump", d10, "15"}, {"", "\\\\Aera\\Pump2", d10, "none"}}},
        {"a rename out and back without ticks",
         "+10 tick group:Aera +5 name:Pump2 name:Pump group:Area +1 tick",
         {{"", "\\\\Area\\Pump", d10, "16"}, {"", "\\\\Aera\\Pump", d10, "15"}}},
        {"a move out and back between",
         "+10 tick group:Aera +5 tick move:Other move:Aera group:Area +1 tick",
         {{"", "\\\\Area\\Pump", d10, "16"}, {"", "\\\\Aera\\Pump", d10, "15"}, {"", "\\\\Other\\Pump", d10, "none"}}},
        {"counts under the other name between",
         "+10 tick group:Aera +5 tick name:Pump2 +3 tick name:Pump +2 tick group:Area +1 tick",
         {{"", "\\\\Area\\Pump", d10, "18"}, {"", "\\\\Aera\\Pump", d10, "17"}, {"", "\\\\Aera\\Pump2", d10, "3"}}},
        {"a restart between", "+10 tick group:Aera +5 tick restart name:Pump2 name:Pump group:Area +1 tick",
         {{"", "\\\\Area\\Pump", d10, "16"}, {"", "\\\\Aera\\Pump", d10, "15"}}},
        {"a restart alone between", "+10 tick group:Aera +5 tick restart group:Area +1 tick",
         {{"", "\\\\Area\\Pump", d10, "16"}, {"", "\\\\Aera\\Pump", d10, "15"}}},
        {"a restart before leaving", "+10 tick restart group:Aera +5 tick name:Pump2 name:Pump group:Area +1 tick",
         {{"", "\\\\Area\\Pump", d10, "16"}, {"", "\\\\Aera\\Pump", d10, "15"}}},
        {"a Save As elsewhere and back between",
         "+10 tick saveas:e +5 tick name:Pump2 name:Pump saveas: +1 tick",
         {{"", "\\\\Area\\Pump", d10, "16"}, {"e", "\\\\Area\\Pump", d10, "15"}}},
        {"a Save As elsewhere with a renamed group and back",
         "+10 tick group:Aera saveas:e +5 tick name:Pump2 name:Pump group:Area saveas: +1 tick",
         {{"", "\\\\Area\\Pump", d10, "16"}, {"", "\\\\Aera\\Pump", d10, "none"}, {"e", "\\\\Aera\\Pump", d10, "15"}}},
        {"through several groups",
         "+10 tick group:B +1 tick group:C +1 tick name:X name:Pump group:B +1 tick group:Area +1 tick",
         {{"", "\\\\Area\\Pump", d10, "14"}, {"", "\\\\B\\Pump", d10, "13"}, {"", "\\\\C\\Pump", d10, "12"}}},
        {"moves through several groups", "+10 tick move:B +2 tick move:C +3 tick move:Area +1 tick",
         {{"", "\\\\Area\\Pump", d10, "11"}, {"", "\\\\B\\Pump", d10, "2"}, {"", "\\\\C\\Pump", d10, "3"}}},
        {"what the section held before the run", "held:Pump +10 tick group:Aera +5 tick name:Pump2 name:Pump group:Area +1 tick",
         {{"", "\\\\Area\\Pump", d10, "1016"}, {"", "\\\\Aera\\Pump", d10, "1015"}}},
        {"restarts on the way and counts under the other name",
         "+10 tick group:Aera +5 tick restart name:Pump2 +3 tick name:Pump restart group:Area +1 tick",
         {{"", "\\\\Area\\Pump", d10, "16"}, {"", "\\\\Aera\\Pump", d10, "15"}, {"", "\\\\Aera\\Pump2", d10, "3"}}},
        {"a restart in each group on the way",
         "+10 tick group:B +1 tick restart group:C +1 tick restart group:Area +1 tick",
         {{"", "\\\\Area\\Pump", d10, "13"}, {"", "\\\\B\\Pump", d10, "11"}, {"", "\\\\C\\Pump", d10, "12"}}},
        {"a Save As elsewhere, a restart there and back", "+10 tick saveas:e +5 tick restart saveas: +1 tick",
         {{"", "\\\\Area\\Pump", d10, "16"}, {"e", "\\\\Area\\Pump", d10, "15"}}},
        {"a rename into a section with counts, its group renamed and back",
         "held:Valve +10 tick name:Valve +5 tick group:Aera +1 tick group:Area +2 tick",
         {{"", "\\\\Area\\Pump", d10, "10"}, {"", "\\\\Area\\Valve", d10, "1008"},
          {"", "\\\\Aera\\Valve", d10, "1006"}}},
        {"a midnight between a group renamed and back", "+10 tick group:Aera +5 tick midnight tick group:Area +1 tick",
         {{"", "\\\\Area\\Pump", d10, "10"}, {"", "\\\\Aera\\Pump", d10, "15"}, {"", "\\\\Area\\Pump", d11, "1"}}},
        {"more changes of section than the record keeps apart",
         "+10 tick group:Aera +5 tick name:P1 name:P2 name:P3 name:P4 name:P5 name:P6 name:P7 name:P8 name:P9 name:P10 "
         "name:P11 name:P12 name:P13 name:P14 name:P15 name:P16 name:P17 name:P18 name:P19 name:P20 +1 tick name:P21 "
         "name:P22 name:P23 name:P24 name:P25 name:P26 name:P27 name:P28 name:P29 name:P30 name:P31 name:P32 name:P33 "
         "name:P34 name:Pump group:Area +1 tick",
         {{"", "\\\\Area\\Pump", d10, "16"}, {"", "\\\\Aera\\Pump", d10, "15"}, {"", "\\\\Aera\\P20", d10, "1"}}},
        {"a midnight between", "+10 tick group:Aera +5 tick midnight tick +7 tick name:Pump2 name:Pump group:Area +1 tick",
         {{"", "\\\\Area\\Pump", d10, "10"}, {"", "\\\\Aera\\Pump", d10, "15"}, {"", "\\\\Area\\Pump", d11, "8"},
          {"", "\\\\Aera\\Pump", d11, "7"}}},
        {"renamed, a restart, its group renamed, renamed back and the group back", "+10 tick name:Valve +5 tick restart group:Aera +1 tick name:Pump +2 tick group:Area +1 tick",
         {{"", "\\\\Area\\Pump", d10, "13"}, {"", "\\\\Area\\Valve", d10, "5"}, {"", "\\\\Aera\\Valve", d10, "6"}, {"", "\\\\Aera\\Pump", d10, "2"}}},
        {"its group renamed, a restart, renamed, the group back, renamed back", "+10 tick group:Aera +5 tick restart name:Valve +3 tick group:Area +1 tick name:Pump +1 tick",
         {{"", "\\\\Area\\Pump", d10, "11"}, {"", "\\\\Aera\\Pump", d10, "15"}, {"", "\\\\Aera\\Valve", d10, "3"}, {"", "\\\\Area\\Valve", d10, "4"}}},
    };
    // Through more groups than the record keeps apart (parts merged), and
    // than it keeps at all (the first let go before the way back).
    std::vector<Case> all = cases;
    for (const int groups : {40, 300}) {
        std::string steps = "+10 tick";
        for (int g = 1; g <= groups; ++g) steps += " group:G" + std::to_string(g) + " +1 tick";
        all.push_back({std::to_string(groups) + " groups on the way", steps + " group:Area +1 tick",
                       {{"", "\\\\Area\\Pump", d10, std::to_string(10 + groups + 1)},
                        {"", "\\\\G1\\Pump", d10, "11"},
                        {"", "\\\\G" + std::to_string(groups) + "\\Pump", d10, std::to_string(10 + groups)}}});
    }
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        clock_.SetLocal(At(2024, 3, 10));
        model_.Project().file_name = folder_ / "plant.orv";
        std::filesystem::remove(StatisticsFile());
        std::filesystem::remove_all(folder_ / "e");
        TTreeNodeData* pump = nullptr;
        std::istringstream steps(c.steps);
        for (std::string step; steps >> step;) {
            SCOPED_TRACE(step);
            const std::string arg = step.substr(step.find(':') + 1);
            if (step.rfind("held:", 0) == 0) {
                WriteBytes(StatisticsFile(),
                           "[\\\\Area\\" + arg + "]\r\nCount=1\r\nValue[0]=10.03.2024,1000,0,0,0\r\n");
            } else if (step[0] == '+') {
                if (pump == nullptr) pump = NewObject("\\\\Area", "Pump");
                pump->Traffic.Add(tdInternalIn, static_cast<std::uint32_t>(std::stoul(step.substr(1))));
            } else if (step == "tick") {
                TrafficTimerTick();
            } else if (step.rfind("group:", 0) == 0) {
                model_.Tree().SetText(pump->GroupNode(), arg);
            } else if (step.rfind("name:", 0) == 0) {
                pump->SetName(arg);
            } else if (step.rfind("move:", 0) == 0) {
                pump->GroupNode()->Data()->Remove(pump);
                pump->SetPath("\\\\" + arg);
                pump->GroupNode()->Data()->Add(pump);
            } else if (step.rfind("saveas:", 0) == 0) {
                const std::string folder = arg.empty() ? folder_.path() : folder_ / arg;
                std::filesystem::create_directories(folder);
                model_.Project().file_name = folder + "/plant.orv";
            } else if (step == "restart") {
                // What a program that saved the project, ended and started
                // again would have: the file, and the object loaded anew.
                TrafficTimerTick();
                ASSERT_EQ(PendingStatistics(), 0u);
                const std::string path = pump->GetPath(), name = pump->Name();
                pump->GroupNode()->Data()->Remove(pump);
                delete pump;
                DiscardPendingStatistics();
                pump = NewObject(path, name);
            } else if (step == "midnight") {
                clock_.SetLocal(At(2024, 3, 11));
            } else {
                FAIL() << "no such step";
            }
        }
        for (const Expected& e : c.expected) {
            const std::string file = e.file.empty() ? StatisticsFile() : folder_ / (e.file + "/Traffics.dat");
            EXPECT_EQ(RecordIntRx(file, e.section, e.day), e.int_rx) << e.file << " " << e.section << " " << e.day;
        }
        pump->GroupNode()->Data()->Remove(pump);
        delete pump;
        DiscardPendingStatistics();
    }
}

// Bytes counted as sent and then taken back (a reset threw them away
// undelivered) leave the section and day that had them, whatever name,
// group or day the object has when they are taken back, and the counters
// only when they hold them.
TEST_F(TrafficTest, BytesTakenBackLeaveTheSectionAndDayThatHadThem) {
    struct Case {
        std::string name;
        std::function<void(TTreeNodeData*)> between;
        std::string pump, valve;        // IntTx of today's records in the end
        std::uint64_t counters;         // IntTx of the object's counters in the end
    };
    const std::vector<Case> cases = {
        {"no change", [](TTreeNodeData*) {}, "40", "1000", 40},
        {"a rename to a section holding counts", [](TTreeNodeData* o) { o->SetName("Valve"); }, "40", "1000", 1000},
        {"a rename out and back", [](TTreeNodeData* o) { o->SetName("Valve"); o->SetName("Pump"); }, "40", "1000", 40},
        {"a group renamed", [&](TTreeNodeData* o) { model_.Tree().SetText(o->GroupNode(), "Aera"); }, "40", "1000", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(StatisticsFile(), "[\\\\Area\\Valve]\r\nCount=1\r\nValue[0]=10.03.2024,0,1000,0,0\r\n");
        TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
        pump->Traffic.Add(tdExternalToInternal, 100);
        TrafficTimerTick();
        c.between(pump);
        EXPECT_EQ(pump->Traffic.Undelivered(tdExternalToInternal, 60), 60u);
        TrafficTimerTick();
        EXPECT_EQ(pump->Traffic.IntTx(), c.counters);
        const auto int_tx = [&](const std::string& section) {
            const std::string bytes = ReadBytes(StatisticsFile());
            const std::size_t at = bytes.find("[" + section + "]\r\nCount=1\r\nValue[0]=10.03.2024,");
            if (at == std::string::npos) return std::string("none");
            const std::size_t from = bytes.find(',', bytes.find("Value[0]=", at)) + 1;
            const std::size_t second = bytes.find(',', from) + 1;
            return bytes.substr(second, bytes.find(',', second) - second);
        };
        EXPECT_EQ(int_tx("\\\\Area\\Pump"), c.pump);
        EXPECT_EQ(int_tx("\\\\Area\\Valve"), c.valve);
        pump->GroupNode()->Data()->Remove(pump);
        delete pump;
        DiscardPendingStatistics();
        std::filesystem::remove(StatisticsFile());
        model_.Project().ClearTree();
    }

    // Taken back after midnight: from the day before, not from today.
    TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
    pump->Traffic.Add(tdInternalToExternal, 100);
    TrafficTimerTick();
    clock_.SetLocal(At(2024, 3, 11, 0, 0, 1));
    TrafficTimerTick();
    pump->Traffic.Add(tdInternalToExternal, 5);
    EXPECT_EQ(pump->Traffic.Undelivered(tdInternalToExternal, 30), 30u);
    TrafficTimerTick();
    EXPECT_EQ(pump->Traffic.AsText(), "11.03.2024,5,0,0,0");
    EXPECT_EQ(ReadBytes(StatisticsFile()),
              "[\\\\Area\\Pump]\r\nCount=2\r\nValue[0]=10.03.2024,100,0,0,75\r\nValue[1]=11.03.2024,5,0,0,0\r\n");
}

TEST_F(TrafficTest, NothingIsReadOrWrittenWhileStatisticsAreOff) {
    model_.Project().traffic_enabled = false;
    WriteBytes(folder_ / "other.txt", "");
    TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
    pump->Traffic.Add(tdInternalIn, 10);
    TrafficTimerTick();
    clock_.SetLocal(At(2024, 3, 11));
    TrafficTimerTick();
    pump->Traffic.Add(tdInternalIn, 5);
    TrafficTimerTick();
    EXPECT_EQ(pump->Traffic.IntRx(), 15u) << "the day does not restart the counters";
    EXPECT_FALSE(std::filesystem::exists(StatisticsFile()));

    // Switching statistics on later writes what was counted, dated by the
    // record's own day.
    model_.Project().traffic_enabled = true;
    TrafficTimerTick();
    EXPECT_EQ(ReadBytes(StatisticsFile()),
              "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,15,0,0,0\r\n");
    EXPECT_EQ(pump->Traffic.AsText(), "11.03.2024,0,0,0,0");
}

TEST_F(TrafficTest, ObjectsWithoutAGroupOrWithAnUnwritableNameGetNoSection) {
    auto* loose = new TTreeNodeData();
    loose->SetName("Loose");
    TTreeNodeData* odd = NewObject("\\\\Area", "odd]name");
    TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
    loose->Traffic.Add(tdInternalIn, 1);
    odd->Traffic.Add(tdInternalIn, 2);
    pump->Traffic.Add(tdInternalIn, 3);
    EXPECT_NO_THROW(TrafficTimerTick());
    EXPECT_EQ(ReadBytes(StatisticsFile()),
              "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,3,0,0,0\r\n");
    EXPECT_EQ(loose->Traffic.IntRx(), 1u);
}

// Counts still waiting for their write are the object's counts of the day:
// naming the object again while the file cannot be written takes them, not
// the older figures of the file.
TEST_F(TrafficTest, RenamingDuringAFailedWriteKeepsThePendingCounts) {
    FaultyFileSystem files;
    const test::ScopedTrafficFileSystem seam(files);
    TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
    pump->Traffic.Add(tdInternalIn, 10);
    TrafficTimerTick();
    files.FailWritesAfter(0);
    pump->Traffic.Add(tdInternalIn, 5);
    TrafficTimerTick();
    pump->SetName("Elsewhere");
    pump->SetName("Pump");
    EXPECT_EQ(pump->Traffic.AsText(), "10.03.2024,15,0,0,0");
    files.Heal();
    pump->Traffic.Add(tdInternalIn, 1);
    TrafficTimerTick();
    EXPECT_EQ(ReadBytes(StatisticsFile()), "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,16,0,0,0\r\n");
}

// The journal's lines that say a statistics write failed, each reduced to
// the file it names.
std::vector<std::string> FailedFiles(const std::vector<std::string>& Journal) {
    const std::string head = "$Не удалось сохранить данные в файл \"";
    std::vector<std::string> files;
    for (const std::string& line : Journal) {
        if (line.rfind(head, 0) != 0) continue;
        files.push_back(line.substr(head.size(), line.find('"', head.size()) - head.size()));
    }
    return files;
}

// Another hand holds the folder's lock and does not let go (a hung copy of
// the program, a tool that locked the folder): the counts wait without loss,
// the journal tells so once after some 10 s of ticks, and the exit's last
// write waits for the lock a little and then tells it too. Once free, every
// count is written once.
TEST_F(TrafficTest, ALockNeverLetGoIsToldAndTheCountsWaitForIt) {
    TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
    const auto record = [](int count) {
        return "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024," + std::to_string(count) + ",0,0,0\r\n";
    };
    auto held = std::make_unique<FileLock>(folder_.path());
    ASSERT_TRUE(held->Holds());
    pump->Traffic.Add(tdInternalIn, 10);
    for (int tick = 1; tick < 20; ++tick) TrafficTimerTick();
    EXPECT_TRUE(FailedFiles(model_.Project().journal).empty()) << "another program's write ends within a tick or so";
    EXPECT_EQ(PendingStatistics(), 1u);
    TrafficTimerTick();
    EXPECT_EQ(FailedFiles(model_.Project().journal), std::vector<std::string>{StatisticsFile()});
    for (int tick = 0; tick < 5; ++tick) TrafficTimerTick();
    EXPECT_EQ(FailedFiles(model_.Project().journal).size(), 1u) << "told once";
    EXPECT_FALSE(std::filesystem::exists(StatisticsFile()));
    held.reset();
    TrafficTimerTick();
    EXPECT_EQ(ReadBytes(StatisticsFile()), record(10));

    // The exit's last write, the lock held throughout: told, not dropped unseen.
    held = std::make_unique<FileLock>(folder_.path());
    pump->Traffic.Add(tdInternalIn, 5);
    FinishStatistics(std::chrono::milliseconds(20));
    EXPECT_EQ(FailedFiles(model_.Project().journal).size(), 2u);
    EXPECT_EQ(ReadBytes(StatisticsFile()), record(10));
    held.reset();
    FinishStatistics(std::chrono::milliseconds(20));
    EXPECT_EQ(ReadBytes(StatisticsFile()), record(15));
    EXPECT_EQ(PendingStatistics(), 0u);
}

// The project is used from three folders in turn in one run: the files of
// the first and the last cannot be written, the one that sorts between
// them can. It is written at the first tick with traffic; each failing file
// is named in the journal once, however many ticks fail it; once they can
// be written, each gets its own counts, once.
TEST_F(TrafficTest, AFileThatFailsHoldsBackNoOther) {
    const std::string first = folder_ / "a", good = folder_ / "b", last = folder_ / "c";
    FaultyFileSystem disk;
    const test::ScopedTrafficFileSystem seam(disk);
    struct Case {
        std::string name;
        std::function<void()> obstruct, clear;
    };
    const std::vector<Case> cases = {
        {"a folder in place of the file",
         [&] {
             std::filesystem::create_directory(first + "/Traffics.dat");
             std::filesystem::create_directory(last + "/Traffics.dat");
         },
         [&] {
             std::filesystem::remove(first + "/Traffics.dat");
             std::filesystem::remove(last + "/Traffics.dat");
         }},
        {"a full disk", [&] { disk.FillDiskUnder({first, last}); }, [&] { disk.Heal(); }},
    };
    TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
    const auto record = [](int count) {
        return "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024," + std::to_string(count) + ",0,0,0\r\n";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& folder : {first, good, last}) {
            std::filesystem::remove_all(folder);
            std::filesystem::create_directory(folder);
        }
        DiscardPendingStatistics();
        pump->Traffic.Reset();
        model_.Project().journal.clear();
        c.obstruct();

        model_.Project().file_name = first + "/plant.orv";
        pump->Traffic.Add(tdInternalIn, 10);
        TrafficTimerTick();
        model_.Project().file_name = last + "/plant.orv";
        pump->Traffic.Add(tdInternalIn, 20);
        TrafficTimerTick();
        model_.Project().file_name = good + "/plant.orv";
        pump->Traffic.Add(tdInternalIn, 5);
        TrafficTimerTick();
        ASSERT_TRUE(std::filesystem::is_regular_file(good + "/Traffics.dat")) << "held back by the failing files";
        EXPECT_EQ(ReadBytes(good + "/Traffics.dat"), record(35));
        for (int i = 0; i < 3; ++i) {
            pump->Traffic.Add(tdInternalIn, 1);
            TrafficTimerTick();
        }
        EXPECT_EQ(ReadBytes(good + "/Traffics.dat"), record(38));
        EXPECT_EQ(FailedFiles(model_.Project().journal),
                  (std::vector<std::string>{first + "/Traffics.dat", last + "/Traffics.dat"}))
            << "each failing file once";

        c.clear();
        TrafficTimerTick();  // no new traffic: the pending counts alone
        EXPECT_EQ(ReadBytes(first + "/Traffics.dat"), record(10));
        EXPECT_EQ(ReadBytes(last + "/Traffics.dat"), record(30));
        EXPECT_EQ(ReadBytes(good + "/Traffics.dat"), record(38));
        TrafficTimerTick();
        EXPECT_EQ(ReadBytes(first + "/Traffics.dat"), record(10)) << "written once";
        EXPECT_EQ(FailedFiles(model_.Project().journal).size(), 2u);
    }
}

// The file the failed writes were aimed at is replaced meanwhile (a copy
// put back by the operator): the retry adds the pending counts to what the
// file holds then, not to the text read before the failure.
TEST_F(TrafficTest, ARetryAddsToTheFileAsItIsThen) {
    const std::string valve = "[\\\\Area\\Valve]\r\nCount=1\r\nValue[0]=09.03.2024,1,2,3,4\r\n";
    struct Case {
        std::string name, copy, written;
    };
    const std::vector<Case> cases = {
        {"a copy without the section", valve, valve + "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,5,0,0,0\r\n"},
        {"a copy with another count of the day",
         valve + "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,100,1,2,3\r\n",
         valve + "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,105,1,2,3\r\n"},
        {"a copy of an earlier day only",
         "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=09.03.2024,7,7,7,7\r\n",
         "[\\\\Area\\Pump]\r\nCount=2\r\nValue[0]=09.03.2024,7,7,7,7\r\nValue[1]=10.03.2024,5,0,0,0\r\n"},
    };
    FaultyFileSystem files;
    const test::ScopedTrafficFileSystem seam(files);
    TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(StatisticsFile());
        DiscardPendingStatistics();
        pump->Traffic.Load();
        pump->Traffic.Add(tdInternalIn, 10);
        TrafficTimerTick();
        ASSERT_EQ(ReadBytes(StatisticsFile()), "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,10,0,0,0\r\n");
        files.FailWritesAfter(0);
        pump->Traffic.Add(tdInternalIn, 5);
        TrafficTimerTick();
        TrafficTimerTick();
        WriteBytes(StatisticsFile(), c.copy);
        TrafficTimerTick();
        files.Heal();
        TrafficTimerTick();
        EXPECT_EQ(ReadBytes(StatisticsFile()), c.written);
    }
}

// A file system on which the statistics file exists but cannot be read
// (as one of mode 000 for a user that is not root), until it is made
// readable.
class UnreadableFiles final : public PosixFileSystem {
public:
    std::string ReadFile(const std::string& path, std::uint64_t max_size) override {
        if (unreadable) throw Error("Не удалось прочитать файл " + path);
        return PosixFileSystem::ReadFile(path, max_size);
    }
    bool unreadable = true;
};

// Today's record is in a file that cannot be read when the object loads
// its counters (or is not where it will be); the object counts from zero,
// and its writes fail or find no record. Once the file can be read, the
// counts not yet written are added to the record it holds then: nothing of
// the day is replaced. A copy put in place of a file already written to
// likewise takes only the counts made since.
TEST_F(TrafficTest, CountsAreAddedToTodaysRecordHoweverTheFileWasAtLoad) {
    const std::string file = StatisticsFile();
    const std::string history = "Value[0]=09.03.2024,1,1,1,1\r\n";
    const auto section = [&](const std::string& name, const std::string& today) {
        return "[\\\\Area\\" + name + "]\r\nCount=2\r\n" + history + "Value[1]=10.03.2024," + today + "\r\n";
    };
    UnreadableFiles unreadable;
    struct DefaultFilesAtEnd {
        ~DefaultFilesAtEnd() { SetTrafficFileSystem(nullptr); }
    } default_files_at_end;
    struct Case {
        std::string name;
        std::function<void(const std::string& held)> before_load;  // held: the file as it should be
        std::function<void(const std::string& held)> after_first_write;
        std::function<void(const std::string& held)> clear;
        std::string today;  // today's record in the end
    };
    const std::vector<Case> cases = {
        {"unreadable, then readable",
         [&](const std::string& held) {
             WriteBytes(file, held);
             unreadable.unreadable = true;
             SetTrafficFileSystem(&unreadable);
         },
         [](const std::string&) {}, [&](const std::string&) { unreadable.unreadable = false; },
         "1500,20,30,540"},
        {"a link into a folder that appears later",
         [&](const std::string&) { std::filesystem::create_symlink("share/Traffics.dat", file); },
         [](const std::string&) {}, [&](const std::string& held) { WriteBytes(folder_ / "share/Traffics.dat", held); },
         "1500,20,30,540"},
        {"a folder where the file will be",
         [&](const std::string&) { std::filesystem::create_directory(file); }, [](const std::string&) {},
         [&](const std::string& held) {
             std::filesystem::remove(file);
             WriteBytes(file, held);
         },
         "1500,20,30,540"},
        {"a copy put in place of the file written to",
         [&](const std::string& held) { WriteBytes(file, held); },
         [&](const std::string& held) {
             std::string copy = held;
             copy.replace(copy.find("1000,20,30,40"), 13, "2000,20,30,40");
             WriteBytes(file + ".copy", copy);
             std::filesystem::rename(file + ".copy", file);
         },
         [](const std::string&) {}, "2200,20,30,240"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "Pump" + std::to_string(++n);
        const std::string held =
            "[\\\\Area\\Other]\r\nCount=1\r\nValue[0]=10.03.2024,5,5,5,5\r\n" + section(name, "1000,20,30,40");
        c.before_load(held);
        TTreeNodeData* pump = NewObject("\\\\Area", name);
        TTreeNodeData* other = NewObject("\\\\Area", "Other");  // no traffic of its own
        pump->Traffic.Add(tdInternalToExternal, 300);
        TrafficTimerTick();
        c.after_first_write(held);
        pump->Traffic.Add(tdInternalToExternal, 200);
        TrafficTimerTick();
        TrafficTimerTick();
        c.clear(held);
        TrafficTimerTick();  // no new traffic: the pending counts alone
        TrafficTimerTick();
        const std::string at = c.name == "a link into a folder that appears later" ? folder_ / "share/Traffics.dat" : file;
        EXPECT_EQ(ReadBytes(at), "[\\\\Area\\Other]\r\nCount=1\r\nValue[0]=10.03.2024,5,5,5,5\r\n" +
                                     section(name, c.today));
        // The counters hold the day's record as the file now holds it.
        EXPECT_EQ(pump->Traffic.AsText(), "10.03.2024," + c.today);
        EXPECT_EQ(other->Traffic.AsText(), "10.03.2024,5,5,5,5");
        delete other;
        SetTrafficFileSystem(nullptr);
        DiscardPendingStatistics();
        std::filesystem::remove_all(folder_ / "share");
        std::filesystem::remove(file);
    }
}

// Counts the times files of a folder are opened, by name, through the
// kernel's notifications: what the program reads, whatever reads it. The
// closes are watched too, so that no two opens in a row are told as one.
class OpenCounter {
public:
    explicit OpenCounter(const std::string& Folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, Folder.c_str(), IN_OPEN | IN_CLOSE) < 0) throw std::runtime_error("no inotify");
    }
    ~OpenCounter() { ::close(fd_); }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    // The opens of Name since the last call (the kernel queues each one
    // before the open returns).
    int OpensOf(const std::string& Name) {
        int opens = 0;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) return opens;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) != 0 && event->len > 0 && Name == event->name) ++opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
};

// A write refused for a while (a read-only file, which the superuser is
// refused too) costs no read of the file at each tick: the parsed file, with
// the counts it failed to take, is kept while the file stays the same, and
// once the file can be written again it takes every count.
TEST_F(TrafficTest, AFailureThatLastsReadsTheFileNoMoreThanOnce) {
    std::string history;
    for (int i = 0; i < 30; ++i) {
        history += "Value[" + std::to_string(i) + "]=" + std::to_string(i + 1) + ".02.2024,1,2,3,4\r\n";
    }
    WriteBytes(StatisticsFile(), "[\\\\Area\\Pump]\r\nCount=30\r\n" + history);
    TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
    TTreeNodeData* valve = NewObject("\\\\Area", "Valve");
    pump->Traffic.Add(tdInternalIn, 1);
    TrafficTimerTick();
    OpenCounter opens(folder_.path());
    std::filesystem::permissions(StatisticsFile(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                       std::filesystem::perms::others_read);
    int read = 0;
    for (int i = 0; i < 20; ++i) {
        pump->Traffic.Add(tdInternalIn, 10);
        valve->Traffic.Add(tdExternalIn, 3);
        TrafficTimerTick();
        read += opens.OpensOf("Traffics.dat");
    }
    EXPECT_LE(read, 1) << "read again at the failing ticks";
    EXPECT_EQ(ReadBytes(StatisticsFile()).find("Valve"), std::string::npos) << "written while read-only";
    ASSERT_EQ(FailedFiles(model_.Project().journal).size(), 1u);

    std::filesystem::permissions(StatisticsFile(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    TrafficTimerTick();
    EXPECT_EQ(ReadBytes(StatisticsFile()), "[\\\\Area\\Pump]\r\nCount=31\r\n" + history +
                                               "Value[30]=10.03.2024,201,0,0,0\r\n"
                                               "[\\\\Area\\Valve]\r\nCount=1\r\nValue[0]=10.03.2024,0,0,60,0\r\n");
}

TEST_F(TrafficTest, AFileThatCannotBeReadIsNeverOverwritten) {
    const std::string history = "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=01.01.2024,9,9,9,9\r\n";
    WriteBytes(StatisticsFile(), history);
    UnreadableFiles files;
    const test::ScopedTrafficFileSystem seam(files);
    TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
    EXPECT_EQ(pump->Traffic.AsText(), "10.03.2024,0,0,0,0") << "loading takes no record";
    pump->Traffic.Add(tdInternalIn, 1);
    EXPECT_NO_THROW(TrafficTimerTick());
    EXPECT_NO_THROW(TrafficTimerTick());
    EXPECT_EQ(ReadBytes(StatisticsFile()), history);
    ASSERT_EQ(model_.Project().journal.size(), 1u) << "told once";
    EXPECT_EQ(model_.Project().journal[0].rfind("$Не удалось сохранить данные в файл \"" + StatisticsFile() + "\"", 0),
              0u)
        << model_.Project().journal[0];
}

// A file past the growth bound is set aside only where a day begins: the
// day the file already holds goes on in it, read back whole, and the next
// day begins in a new file after the last counts of the day before have
// gone to the old one.
TEST_F(TrafficTest, AGrownFileIsSetAsideWhenADayBeginsNeverWithinOne) {
    const std::string padding = ";" + std::string(StatisticsSetAsideSize, 'x') + "\r\n";
    WriteBytes(StatisticsFile(), "[\\\\Area\\Pump]\r\nCount=2\r\nValue[0]=09.03.2024,1,1,1,1\r\n"
                                 "Value[1]=10.03.2024,1000,0,0,0\r\n" + padding);
    TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
    EXPECT_EQ(pump->Traffic.IntRx(), 1000u) << "today's record read back";
    pump->Traffic.Add(tdInternalIn, 1000);
    TrafficTimerTick();
    const std::string grown = "[\\\\Area\\Pump]\r\nCount=2\r\nValue[0]=09.03.2024,1,1,1,1\r\n"
                              "Value[1]=10.03.2024,2000,0,0,0\r\n" + padding;
    EXPECT_EQ(ReadBytes(StatisticsFile()), grown);
    TTreeNodeData* valve = NewObject("\\\\Area", "Valve");
    valve->Traffic.Add(tdInternalIn, 3);
    TrafficTimerTick();
    EXPECT_FALSE(std::filesystem::exists(StatisticsFile() + ".1")) << "the day goes on in its file";
    EXPECT_NE(ReadBytes(StatisticsFile()).find("[\\\\Area\\Valve]\r\nCount=1\r\nValue[0]=10.03.2024,3,0,0,0\r\n"),
              std::string::npos);

    // Bytes of the last moments of the day, written at the first tick of the
    // next one together with the first bytes of the new day.
    clock_.SetLocal(At(2024, 3, 10, 23, 59, 59, 900));
    pump->Traffic.Add(tdInternalIn, 5);
    clock_.SetLocal(At(2024, 3, 11, 0, 0, 0, 300));
    TTreeNodeData* tank = NewObject("\\\\Area", "Tank");
    tank->Traffic.Add(tdInternalIn, 7);
    model_.Project().journal.clear();
    TrafficTimerTick();
    const std::string aside = ReadBytes(StatisticsFile() + ".1");
    EXPECT_NE(aside.find("Value[1]=10.03.2024,2005,0,0,0\r\n"), std::string::npos) << "the whole day in one file";
    EXPECT_EQ(aside.find("11.03.2024"), std::string::npos);
    EXPECT_EQ(ReadBytes(StatisticsFile()), "[\\\\Area\\Tank]\r\nCount=1\r\nValue[0]=11.03.2024,7,0,0,0\r\n");
    ASSERT_EQ(model_.Project().journal.size(), 1u);
    EXPECT_EQ(model_.Project().journal[0].rfind("Файл статистики \"" + StatisticsFile() + "\"", 0), 0u);
    EXPECT_NE(model_.Project().journal[0].find("\"" + StatisticsFile() + ".1\""), std::string::npos)
        << model_.Project().journal[0];
}

// A day whose own records would carry the file past the read bound goes on
// in a new file rather than in one that could not be read back; the file
// set aside is kept whole and still reads.
TEST_F(TrafficTest, AWriteNeverMakesAFileTooLargeToReadBack) {
    const std::string head = "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,1000,0,0,0\r\n;";
    const std::string full = head + std::string(MaxStatisticsFileSize - head.size() - 40, 'x') + "\r\n";
    WriteBytes(StatisticsFile(), full);
    TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
    ASSERT_EQ(pump->Traffic.IntRx(), 1000u);
    TTreeNodeData* valve = NewObject("\\\\Area", "Valve");
    valve->Traffic.Add(tdInternalIn, 3);
    pump->Traffic.Add(tdInternalIn, 5);
    TrafficTimerTick();
    EXPECT_EQ(ReadBytes(StatisticsFile() + ".1"), full);
    EXPECT_EQ(ReadBytes(StatisticsFile()),
              "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,1005,0,0,0\r\n"
              "[\\\\Area\\Valve]\r\nCount=1\r\nValue[0]=10.03.2024,3,0,0,0\r\n");
    EXPECT_LE(std::filesystem::file_size(StatisticsFile() + ".1"), MaxStatisticsFileSize);
}

// The same with another object's record of the day in the file, not
// written at that tick: the day goes on in the new file for it too, so its
// next write adds to its record of the day, not to nothing; its older
// days stay in the file set aside. Also when the new file's first write
// fails (a full disk) and is tried again.
TEST_F(TrafficTest, AFileSetAsideWithinADayCarriesEverySectionsDayOn) {
    const std::string head = "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,1000,0,0,0\r\n"
                             "[\\\\Area\\Gate]\r\nCount=2\r\nValue[0]=09.03.2024,9,9,9,9\r\nValue[1]=10.03.2024,700,1,2,3\r\n"
                             "[\\\\Area\\Old]\r\nCount=1\r\nValue[0]=09.03.2024,8,8,8,8\r\n;";
    const std::string full = head + std::string(MaxStatisticsFileSize - head.size() - 40, 'x') + "\r\n";
    for (const bool disk_full : {false, true}) {
        SCOPED_TRACE(disk_full ? "the new file's first write fails" : "the disk takes it");
        FaultyFileSystem files;
        const test::ScopedTrafficFileSystem seam(files);
        WriteBytes(StatisticsFile(), full);
        TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
        TTreeNodeData* gate = NewObject("\\\\Area", "Gate");
        TTreeNodeData* valve = NewObject("\\\\Area", "Valve");
        valve->Traffic.Add(tdInternalIn, 3);
        pump->Traffic.Add(tdInternalIn, 5);
        if (disk_full) files.FailWritesAfter(0);
        TrafficTimerTick();
        ASSERT_EQ(ReadBytes(StatisticsFile() + ".1"), full);
        gate->Traffic.Add(tdInternalIn, 2);
        TrafficTimerTick();
        files.Heal();
        TrafficTimerTick();
        EXPECT_EQ(ReadBytes(StatisticsFile()),
                  "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,1005,0,0,0\r\n"
                  "[\\\\Area\\Gate]\r\nCount=1\r\nValue[0]=10.03.2024,702,1,2,3\r\n"
                  "[\\\\Area\\Valve]\r\nCount=1\r\nValue[0]=10.03.2024,3,0,0,0\r\n");
        EXPECT_EQ(gate->Traffic.AsText(), "10.03.2024,702,1,2,3");
        EXPECT_EQ(pump->Traffic.AsText(), "10.03.2024,1005,0,0,0");
        delete pump;
        delete gate;
        delete valve;
        DiscardPendingStatistics();
        std::filesystem::remove(StatisticsFile());
        std::filesystem::remove(StatisticsFile() + ".1");
    }
}

// The project's own traffic timer, at a short interval, with the test's
// thread as the main thread that runs its ticks; the statistics file goes
// through a file system that can be made to fail.
class TrafficTimerTest : public test::ProjectFileTest {
protected:
    TrafficTimerTest() : scoped_clock_(clock_) { clock_.SetLocal(At(2024, 3, 10, 12)); }

    void SetUp() override {
        ProjectFileTest::SetUp();
        project.reset();
        TProjectFileOptions options;
        options.Files = &files;
        options.SealKeyFolder = Path("keys");
        options.PasswordIterations = 1000;
        project = std::make_unique<TORVProjectFile>(options);
        project->SetTreeView(&tree);
        project->SetModemTable(&modems);
        project->OnLog = [this](const std::string& line) { journal.push_back(line); };
        project->SetFileName(Path("plant.orv"));
        project->SetTrafficEnabled(true);
        project->TrafficTimer()->SetInterval(20);
        // The program's own handler, counted as it ends.
        project->TrafficTimer()->OnTimer = [this, tick = project->TrafficTimer()->OnTimer.Get()] {
            tick();
            ticks_run_.fetch_add(1);
        };
        SetTrafficFileSystem(&files);
    }

    void TearDown() override {
        files.Heal();
        SetTrafficFileSystem(nullptr);
        ProjectFileTest::TearDown();
    }

    // Lets the timer run Count more ticks of the statistics, whole (only a
    // stopped timer runs none within the minute).
    void Ticks(int Count) {
        const int until = ticks_run_.load() + Count;
        ASSERT_TRUE(main_->RunCallsFor([&] { return ticks_run_.load() >= until; }, std::chrono::minutes(1)))
            << "the traffic timer no longer ticks";
    }

    // Runs the timer until the statistics file holds Expected. The file is
    // read only once it has Expected's size: the test runs with the queue of
    // the main thread held, and a file of many megabytes read at every test
    // would keep the timer's ticks out of the queue on a loaded machine.
    void WaitForFile(const std::string& Expected) {
        const std::string file = Path("Traffics.dat");
        const bool held = main_->RunCallsFor([&] {
            std::error_code error;
            return std::filesystem::is_regular_file(file, error) &&
                   std::filesystem::file_size(file, error) == Expected.size() && !error && ReadBytes(file) == Expected;
        }, std::chrono::minutes(1));
        EXPECT_TRUE(held) << (std::filesystem::is_regular_file(file) ? ReadBytes(file).substr(0, 300) : "no file");
    }

    // The journal's lines that say a statistics write failed.
    std::vector<std::string> Failures() const {
        std::vector<std::string> lines;
        for (const std::string& line : journal) {
            if (line.rfind("$Не удалось сохранить данные в файл \"" + Path("Traffics.dat") + "\"", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    ManualWallClock clock_;
    ScopedWallClock scoped_clock_;
    test::ScopedTestMainThread main_;
    std::atomic<int> ticks_run_{0};
};

// Whatever stops a write, the timer goes on: the counts stay pending, the
// journal tells the cause once, the file stays as it was, and once the cause
// is gone the next tick writes every byte counted meanwhile.
TEST_F(TrafficTimerTest, AFailedWriteKeepsTheFileAndIsReported) {
    const std::string file = Path("Traffics.dat");
    struct Case {
        std::string name;
        std::function<void()> obstruct, clear;
    };
    const std::vector<Case> cases = {
        {"a folder in place of the file",
         [&] {
             std::filesystem::rename(file, file + ".keep");
             std::filesystem::create_directory(file);
         },
         [&] {
             std::filesystem::remove(file);
             std::filesystem::rename(file + ".keep", file);
         }},
        {"a full disk", [&] { files.FailWritesAfter(0); }, [&] { files.Heal(); }},
        {"a disk full part-way", [&] { files.FailWritesAfter(5); }, [&] { files.Heal(); }},
        {"a failing sync", [&] { files.FailSync(); }, [&] { files.Heal(); }},
        {"a failing rename", [&] { files.FailRename(); }, [&] { files.Heal(); }},
    };
    TTreeNodeData* pump = test::AddObject("\\\\Area", "Pump");
    std::uint64_t counted = 10;
    pump->Traffic.Add(tdInternalIn, 10);
    const auto record = [&] {
        return "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024," + std::to_string(counted) + ",0,0,0\r\n";
    };
    WaitForFile(record());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.clear();
        const std::string before = record();
        c.obstruct();
        for (int i = 0; i < 4; ++i) {
            pump->Traffic.Add(tdInternalIn, 425);
            counted += 425;
            Ticks(1);
        }
        Ticks(2);
        EXPECT_EQ(Failures().size(), 1u) << "told once, not at every tick";
        EXPECT_EQ(Failures().size(), journal.size());
        c.clear();
        if (c.name != "a folder in place of the file") {
            EXPECT_EQ(ReadBytes(file), before);
        }
        WaitForFile(record());  // no new traffic: the pending counts alone
        EXPECT_EQ(Failures().size(), 1u);
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        if (entry.path().filename().string().rfind("Traffics", 0) == 0 ||
            entry.path().filename().string().rfind(".Traffics", 0) == 0) {
            names.push_back(entry.path().filename().string());
        }
    }
    EXPECT_EQ(names, std::vector<std::string>{"Traffics.dat"}) << "no temporary file is left";
}

// A failure that lasts past midnight: the last counts of the day before and
// the first of the new day both reach the file, each as its own day's record.
TEST_F(TrafficTimerTest, ADayThatEndsDuringAFailureKeepsItsCounts) {
    TTreeNodeData* pump = test::AddObject("\\\\Area", "Pump");
    clock_.SetLocal(At(2024, 3, 10, 23, 59, 59));
    files.FailWritesAfter(0);
    pump->Traffic.Add(tdExternalToInternal, 100);
    Ticks(2);
    clock_.SetLocal(At(2024, 3, 11, 0, 0, 1));
    Ticks(2);
    pump->Traffic.Add(tdExternalToInternal, 50);
    Ticks(2);
    EXPECT_FALSE(std::filesystem::exists(Path("Traffics.dat")));
    EXPECT_EQ(Failures().size(), 1u);
    files.Heal();
    WaitForFile("[\\\\Area\\Pump]\r\nCount=2\r\nValue[0]=10.03.2024,0,100,100,0\r\n"
                "Value[1]=11.03.2024,0,50,50,0\r\n");
}

// The set-aside of a file past the growth bound at the beginning of a day,
// with the name it would take already taken, through a link, or on a disk
// that fails: the old file is kept whole under the next free name (the
// link staying), or left in place and tried again.
TEST_F(TrafficTimerTest, ASetAsideThatMeetsATakenNameOrAFullDiskLosesNothing) {
    const std::string file = Path("Traffics.dat");
    const std::string old_bytes = "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=09.03.2024,1,1,1,1\r\n;" +
                                  std::string(StatisticsSetAsideSize, 'x') + "\r\n";
    struct Case {
        std::string name;
        std::function<void()> obstruct, clear;
        std::string aside;      // where the old file ends, beside the file
        bool fails = false;     // a journal line tells a failed write
        std::string real = "";  // the file Traffics.dat links to, when it is a link
    };
    const std::vector<Case> cases = {
        {"a file as .1", [&] { WriteBytes(file + ".1", "other"); }, [] {}, file + ".2"},
        {"a folder as .1", [&] { std::filesystem::create_directory(file + ".1"); }, [] {}, file + ".2"},
        {"a dangling link as .1", [&] { std::filesystem::create_symlink("nowhere", file + ".1"); }, [] {},
         file + ".2"},
        {"a link to a file as .1",
         [&] {
             WriteBytes(Path("target"), "t");
             std::filesystem::create_symlink("target", file + ".1");
         },
         [] {}, file + ".2"},
        {"a failing rename", [&] { files.FailRename(); }, [&] { files.Heal(); }, file + ".1", true},
        {"a full disk", [&] { files.FailWritesAfter(0); }, [&] { files.Heal(); }, file + ".1", true},
        {"Traffics.dat a link", [] {}, [] {}, Path("real/stats.dat.1"), false, Path("real/stats.dat")},
    };
    int day = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++day;
        clock_.SetLocal(At(2024, 3, day, 12));
        journal.clear();
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            if (entry.path().filename().string().rfind("Traffics", 0) == 0 || entry.path().filename() == "real" ||
                entry.path().filename() == "target") {
                std::filesystem::remove_all(entry.path());
            }
        }
        if (c.real.empty()) {
            WriteBytes(file, old_bytes);
        } else {
            std::filesystem::create_directory(Path("real"));
            WriteBytes(c.real, old_bytes);
            std::filesystem::create_symlink("real/stats.dat", file);
        }
        TTreeNodeData* pump = test::AddObject("\\\\Area", "Pump" + std::to_string(day));
        c.obstruct();
        pump->Traffic.Add(tdInternalIn, 300);
        Ticks(3);
        pump->Traffic.Add(tdInternalIn, 200);
        Ticks(2);
        EXPECT_EQ(Failures().size(), c.fails ? 1u : 0u);
        c.clear();
        const std::string expected = "[\\\\Area\\Pump" + std::to_string(day) + "]\r\nCount=1\r\nValue[0]=" +
                                     DateToStr(Today()) + ",500,0,0,0\r\n";
        WaitForFile(expected);
        EXPECT_TRUE(std::filesystem::is_regular_file(c.aside) && ReadBytes(c.aside) == old_bytes)
            << c.aside << " does not hold the old file whole";
        if (!c.real.empty()) {
            EXPECT_TRUE(std::filesystem::is_symlink(file)) << "the link stays";
            EXPECT_EQ(ReadBytes(c.real), expected) << "the link points at the new file";
        }
        EXPECT_EQ(Failures().size(), c.fails ? 1u : 0u);
    }
}

// A copy of the same size put in place of the file, with the very times
// the file had (kept by the copy, or within one tick of the kernel's
// clock): the next write reads it and adds to its record, and the counters
// take that record.
TEST_F(TrafficTest, ACopyWithTheSameSizeAndTimesPutInPlaceIsReadAgain) {
    TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
    pump->Traffic.Add(tdInternalIn, 10);
    TrafficTimerTick();
    const std::string file = StatisticsFile();
    ASSERT_EQ(ReadBytes(file), "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,10,0,0,0\r\n");
    const auto when = std::filesystem::last_write_time(file);
    WriteBytes(file + ".copy", "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,90,0,0,0\r\n");
    std::filesystem::last_write_time(file + ".copy", when);
    std::filesystem::rename(file + ".copy", file);
    pump->Traffic.Add(tdInternalIn, 5);
    TrafficTimerTick();
    EXPECT_EQ(ReadBytes(file), "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,95,0,0,0\r\n");
    TrafficTimerTick();
    EXPECT_EQ(pump->Traffic.AsText(), "10.03.2024,95,0,0,0");
    delete pump;
}

// A pipe, or a link to a device, where the statistics file should be: it
// is neither read nor replaced; the writes fail (told once) and keep their
// counts until a file can be written there.
TEST_F(TrafficTest, APipeOrADeviceInPlaceOfTheFileIsLeftAlone) {
    const std::string file = StatisticsFile();
    const std::string device = folder_ / "null";
    struct Case {
        std::string name;
        std::function<void()> place;
        std::function<bool()> still_there;
    };
    const std::vector<Case> cases = {
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); },
         [&] { return std::filesystem::is_fifo(file); }},
        {"a link to a character device",
         [&] {
             ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "run as root";
             std::filesystem::create_symlink(device, file);
         },
         [&] { return std::filesystem::is_symlink(file) && std::filesystem::is_character_file(device); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model_.Project().journal.clear();
        c.place();
        TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
        pump->Traffic.Add(tdInternalIn, 10);
        TrafficTimerTick();
        pump->Traffic.Add(tdInternalIn, 5);
        TrafficTimerTick();
        EXPECT_TRUE(c.still_there());
        EXPECT_EQ(FailedFiles(model_.Project().journal), std::vector<std::string>{file});
        std::filesystem::remove(file);
        std::filesystem::remove(device);
        TrafficTimerTick();
        EXPECT_EQ(ReadBytes(file), "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,15,0,0,0\r\n");
        EXPECT_EQ(pump->Traffic.AsText(), "10.03.2024,15,0,0,0");
        delete pump;
        DiscardPendingStatistics();
        std::filesystem::remove(file);
    }
}

// Midnight passes while the writes fail and the object is renamed away and
// back: each day's counts land in that day's record of the section they
// were counted for.
TEST_F(TrafficTest, AMidnightDuringFailedWritesAndARenameKeepsEachDaysCounts) {
    FaultyFileSystem files;
    const test::ScopedTrafficFileSystem seam(files);
    TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
    pump->Traffic.Add(tdInternalIn, 10);
    TrafficTimerTick();
    files.FailWritesAfter(0);
    pump->Traffic.Add(tdInternalIn, 5);
    TrafficTimerTick();
    pump->Traffic.Add(tdInternalIn, 2);
    clock_.SetLocal(At(2024, 3, 11, 0, 0, 1));
    pump->SetName("Valve");
    pump->Traffic.Add(tdInternalIn, 3);
    TrafficTimerTick();
    pump->SetName("Pump");
    pump->Traffic.Add(tdInternalIn, 4);
    TrafficTimerTick();
    files.Heal();
    TrafficTimerTick();
    EXPECT_EQ(ReadBytes(StatisticsFile()),
              "[\\\\Area\\Pump]\r\nCount=2\r\nValue[0]=10.03.2024,17,0,0,0\r\nValue[1]=11.03.2024,4,0,0,0\r\n"
              "[\\\\Area\\Valve]\r\nCount=1\r\nValue[0]=11.03.2024,3,0,0,0\r\n");
    EXPECT_EQ(pump->Traffic.AsText(), "11.03.2024,4,0,0,0");
    delete pump;
}

// Two objects swap names while the writes fail, then one takes its name
// in another case: each section gets every byte counted for it, once.
TEST_F(TrafficTest, TwoObjectsSwappingNamesDuringFailedWritesCountEachByteOnce) {
    FaultyFileSystem files;
    const test::ScopedTrafficFileSystem seam(files);
    TTreeNodeData* a = NewObject("\\\\Area", "A");
    TTreeNodeData* b = NewObject("\\\\Area", "B");
    a->Traffic.Add(tdInternalIn, 10);
    b->Traffic.Add(tdInternalIn, 20);
    TrafficTimerTick();
    files.FailWritesAfter(0);
    a->Traffic.Add(tdInternalIn, 1);
    b->Traffic.Add(tdInternalIn, 2);
    TrafficTimerTick();
    a->Traffic.Add(tdInternalIn, 100);
    b->Traffic.Add(tdInternalIn, 200);
    a->SetName("T");
    b->SetName("A");
    a->SetName("b");
    EXPECT_EQ(b->Traffic.IntRx(), 111u);
    EXPECT_EQ(a->Traffic.IntRx(), 222u);
    a->Traffic.Add(tdInternalIn, 1000);
    b->Traffic.Add(tdInternalIn, 2000);
    TrafficTimerTick();
    b->SetName("a");
    b->Traffic.Add(tdInternalIn, 5000);
    TrafficTimerTick();
    files.Heal();
    TrafficTimerTick();
    EXPECT_EQ(ReadBytes(StatisticsFile()),
              "[\\\\Area\\A]\r\nCount=1\r\nValue[0]=10.03.2024,7111,0,0,0\r\n"
              "[\\\\Area\\B]\r\nCount=1\r\nValue[0]=10.03.2024,1222,0,0,0\r\n");
    delete a;
    delete b;
}

// An object deleted while its counts wait for a write that fails: what was
// taken is written all the same, and a new object of its name starts from
// it.
TEST_F(TrafficTest, AnObjectDeletedDuringFailedWritesLeavesItsTakenCounts) {
    FaultyFileSystem files;
    const test::ScopedTrafficFileSystem seam(files);
    TTreeNodeData* a = NewObject("\\\\Area", "A");
    a->Traffic.Add(tdInternalIn, 10);
    TrafficTimerTick();
    files.FailWritesAfter(0);
    a->Traffic.Add(tdInternalIn, 1);
    TrafficTimerTick();
    delete a;
    TTreeNodeData* b = NewObject("\\\\Area", "A");
    EXPECT_EQ(b->Traffic.IntRx(), 11u);
    b->Traffic.Add(tdInternalIn, 100);
    TrafficTimerTick();
    files.Heal();
    TrafficTimerTick();
    EXPECT_EQ(ReadBytes(StatisticsFile()), "[\\\\Area\\A]\r\nCount=1\r\nValue[0]=10.03.2024,111,0,0,0\r\n");
    delete b;
}

// Counters past 2^31, 2^32 and 2^63, and a Count past 2^31, are read,
// added to and written whole.
TEST_F(TrafficTest, CountersPastThirtyTwoAndSixtyThreeBitsAreAddedWhole) {
    const std::string long_history = "[\\\\Area\\B]\r\nCount=2147483648\r\nValue[2147483647]=09.03.2024,1,1,1,1\r\n";
    WriteBytes(StatisticsFile(), "[\\\\Area\\A]\r\nCount=1\r\nValue[0]=10.03.2024,18446744073709551610,"
                                 "9223372036854775807,4294967295,2147483647\r\n" + long_history);
    TTreeNodeData* b = NewObject("\\\\Area", "B");
    b->Traffic.Add(tdInternalIn, 3);
    TrafficTimerTick();
    b->Traffic.Add(tdInternalIn, 3);
    TrafficTimerTick();
    delete b;
    TTreeNodeData* a = NewObject("\\\\Area", "A");
    EXPECT_EQ(a->Traffic.AsText(), "10.03.2024,18446744073709551610,9223372036854775807,4294967295,2147483647");
    a->Traffic.Add(tdExternalToInternal, 10);
    a->Traffic.Add(tdInternalIn, 3);
    TrafficTimerTick();
    EXPECT_EQ(ReadBytes(StatisticsFile()), "[\\\\Area\\A]\r\nCount=1\r\nValue[0]=10.03.2024,18446744073709551613,"
                                           "9223372036854775817,4294967305,2147483647\r\n"
                                           "[\\\\Area\\B]\r\nCount=2147483649\r\nValue[2147483647]=09.03.2024,1,1,1,1\r\n"
                                           "Value[2147483648]=10.03.2024,6,0,0,0\r\n");
    delete a;
}

}  // namespace
}  // namespace orvalis

namespace orvalis {
namespace {

// A copy of the statistics writer, started with its input and output on
// pipes.
class WriterProcess {
public:
    WriterProcess(const std::string& Folder, const std::string& Name, std::uint32_t Bytes, long Least) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const std::string bytes = std::to_string(Bytes), least = std::to_string(Least);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl(ORVALIS_STATISTICS_WRITER, ORVALIS_STATISTICS_WRITER, Folder.c_str(), Name.c_str(), bytes.c_str(),
                    least.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~WriterProcess() {
        if (input_ >= 0) ::close(input_);
        ::close(output_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    WriterProcess(const WriterProcess&) = delete;
    WriterProcess& operator=(const WriterProcess&) = delete;

    void Go() {
        (void)!::write(input_, "go\n", 3);
        ::close(input_);
        input_ = -1;
    }
    // Waits for the end; its exit status, and what it printed.
    int Wait(std::string& Printed) {
        char buffer[256];
        for (ssize_t got; (got = ::read(output_, buffer, sizeof buffer)) != 0;) {
            if (got > 0) Printed.append(buffer, static_cast<std::size_t>(got));
            else if (errno != EINTR) break;
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

// The sums of a section's records (every day's, should a midnight pass
// during the test), IntRx first.
std::array<std::uint64_t, 4> SectionSums(const std::string& Bytes, const std::string& Section) {
    std::array<std::uint64_t, 4> sums{};
    const std::size_t at = Bytes.find("[" + Section + "]\r\n");
    if (at == std::string::npos) return sums;
    const std::size_t end = std::min(Bytes.find("\r\n[", at + 1), Bytes.size());
    for (std::size_t v = Bytes.find("Value[", at); v < end; v = Bytes.find("Value[", v + 1)) {
        std::size_t pos = Bytes.find(',', v);
        for (auto& sum : sums) {
            sum += std::stoull(Bytes.substr(pos + 1));
            pos = Bytes.find(',', pos + 1);
        }
    }
    return sums;
}

// The program's last tick has no next one: while another program holds the
// file's lock for its write, the last tick waits for it instead of leaving
// its counts pending; an ordinary tick never waits.
TEST_F(TrafficTest, TheLastTickWaitsForAnotherProgramsLockAndLosesNothing) {
    TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
    pump->Traffic.Add(tdInternalIn, 10);
    std::optional<FileLock> other(std::in_place, folder_.path());
    ASSERT_TRUE(other->Holds());
    TrafficTimerTick();
    EXPECT_EQ(PendingStatistics(), 1u) << "an ordinary tick does not wait";
    EXPECT_FALSE(std::filesystem::exists(StatisticsFile()));

    // The other program lets the lock go once the last tick has tried it
    // twice (each try opens the folder), that is, once it is seen waiting.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder_.path().c_str(), IN_OPEN), 0);
    std::atomic<bool> ended{false};
    std::thread holder([&] {
        int opens = 0;
        while (opens < 2 && !ended) {
            pollfd ready{watch, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            alignas(inotify_event) char events[4096];
            const ssize_t got = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if ((event->mask & IN_ISDIR) != 0 && event->len == 0) ++opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        other.reset();
    });
    pump->Traffic.Add(tdInternalIn, 5);
    FinishStatistics(std::chrono::minutes(1));
    ended = true;
    holder.join();
    ::close(watch);
    EXPECT_EQ(PendingStatistics(), 0u);
    EXPECT_EQ(SectionSums(ReadBytes(StatisticsFile()), "\\\\Area\\Pump")[0], 15u);
}

// Two programs whose projects share a folder write one statistics file
// (large, so that each write takes a while) tick after tick with nothing
// between, so that their writes meet: each takes the file's lock from its
// read to its replacement, and one that finds it taken keeps its counts
// for a later tick. Each section then holds exactly what its program
// counted, and the other sections are as they were.
TEST(StatisticsFileSharedByTwoPrograms, NeitherLosesTheOthersCounts) {
    TempFolder folder;
    std::string others;
    for (int i = 0; i < 20'000; ++i) {
        others += "[\\\\Other\\Meter " + std::to_string(i) + "]\r\nCount=1\r\nValue[0]=01.01.2020,1,2,3,4\r\n";
    }
    WriteBytes(folder.path() + "/Traffics.dat", others);
    constexpr std::uint32_t Bytes = 1000;
    WriterProcess first(folder.path(), "First", Bytes, 40);
    WriterProcess second(folder.path(), "Second", Bytes, 40);
    first.Go();
    second.Go();
    std::string printed_first, printed_second;
    ASSERT_EQ(first.Wait(printed_first), 0);
    ASSERT_EQ(second.Wait(printed_second), 0);
    long rounds_first = 0, busy_first = 0, rounds_second = 0, busy_second = 0;
    ASSERT_EQ(std::sscanf(printed_first.c_str(), "%ld %ld", &rounds_first, &busy_first), 2) << printed_first;
    ASSERT_EQ(std::sscanf(printed_second.c_str(), "%ld %ld", &rounds_second, &busy_second), 2) << printed_second;
    EXPECT_GT(busy_first + busy_second, 0) << "the writes never met";
    const std::string bytes = ReadBytes(folder.path() + "/Traffics.dat");
    EXPECT_EQ(SectionSums(bytes, "\\\\Area\\First")[0], static_cast<std::uint64_t>(rounds_first) * Bytes);
    EXPECT_EQ(SectionSums(bytes, "\\\\Area\\Second")[0], static_cast<std::uint64_t>(rounds_second) * Bytes);
    EXPECT_EQ(bytes.substr(0, others.size()), others);
}

}  // namespace
}  // namespace orvalis
