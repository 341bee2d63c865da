#include "server/engine/traffic_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/error.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/manual_wall_clock.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "tests/support/object_model.h"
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
        EXPECT_EQ(pump->Traffic.AsText(), "10.03.2024,0,0,0,0");
        pump->Traffic.Add(tdInternalIn, 3);
        TrafficTimerTick();
        pump->Traffic.Add(tdInternalIn, 4);
        TrafficTimerTick();
        EXPECT_EQ(ReadBytes(StatisticsFile()), "[\\\\Area\\Pump]\r\n" + c.written);
        pump->SetName("Elsewhere");
        pump->SetName("Pump");
        EXPECT_EQ(pump->Traffic.AsText(), "10.03.2024,7,0,0,0");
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

TEST_F(TrafficTest, AFailedWriteKeepsTheFileAndIsReported) {
    TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
    pump->Traffic.Add(tdInternalIn, 10);
    TrafficTimerTick();
    const std::string before = ReadBytes(StatisticsFile());

    FaultyFileSystem files;
    SetTrafficFileSystem(&files);
    for (int failure = 0; failure < 3; ++failure) {
        SCOPED_TRACE(failure);
        if (failure == 0) files.FailWritesAfter(5);
        if (failure == 1) files.FailSync();
        if (failure == 2) files.FailRename();
        pump->Traffic.Add(tdInternalIn, 1);
        EXPECT_THROW(TrafficTimerTick(), Error);
        EXPECT_FALSE(pump->Traffic.Dirty()) << "cleared although the write failed";
        EXPECT_EQ(ReadBytes(StatisticsFile()), before);
        files.Heal();
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Traffics.dat"}) << "no temporary file is left";

    pump->Traffic.Add(tdInternalIn, 1);
    TrafficTimerTick();
    EXPECT_EQ(ReadBytes(StatisticsFile()),
              "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=10.03.2024,14,0,0,0\r\n");
    SetTrafficFileSystem(nullptr);
}

// A file system on which the statistics file exists but cannot be read.
class UnreadableFiles final : public PosixFileSystem {
public:
    std::string ReadFile(const std::string& path, std::uint64_t) override {
        throw Error("Не удалось прочитать файл " + path);
    }
};

TEST_F(TrafficTest, AFileThatCannotBeReadIsNeverOverwritten) {
    const std::string history = "[\\\\Area\\Pump]\r\nCount=1\r\nValue[0]=01.01.2024,9,9,9,9\r\n";
    WriteBytes(StatisticsFile(), history);
    UnreadableFiles files;
    SetTrafficFileSystem(&files);
    TTreeNodeData* pump = NewObject("\\\\Area", "Pump");
    EXPECT_EQ(pump->Traffic.AsText(), "10.03.2024,0,0,0,0") << "loading takes no record";
    pump->Traffic.Add(tdInternalIn, 1);
    EXPECT_THROW(TrafficTimerTick(), Error);
    EXPECT_EQ(ReadBytes(StatisticsFile()), history);
    SetTrafficFileSystem(nullptr);
}

}  // namespace
}  // namespace orvalis
