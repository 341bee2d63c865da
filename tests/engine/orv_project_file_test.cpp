#include "server/engine/orv_project_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/cp1251.h"
#include "platform/error.h"
#include "platform/ini_file.h"
#include "platform/secrets.h"
#include "platform/zlib_stream.h"
#include "server/engine/default_password.h"
#include "server/engine/traffic_info.h"
#include "tests/engine/project_file_fixture.h"
#include "tests/support/error_of.h"

namespace orvalis {
namespace {

using test::AddObject;
using test::ProjectFileTest;
using test::ReadBytes;
using test::WriteBytes;

// A group path "\\L0\L1\..." nesting `levels` groups.
std::string NestedPath(int levels) {
    std::string path = "\\";
    for (int i = 0; i < levels; ++i) path += "\\L" + std::to_string(i % 10);
    return path;
}

// A project with every kind of content and every setting away from its
// default.
class FullProjectTest : public ProjectFileTest {
protected:
    void BuildFullProject(bool compressed) {
        project->SetReadTimeOut(15000);
        project->SetModemWaitAnswer(30000);
        project->SetHideApp(false);
        project->SetWriteWithZ(compressed);
        project->SetUnknownObjectPath("\\\\Чужие\\");
        project->SetRefreshTime(250);
        project->SetMaxLogCount(500);
        project->SetMaxFrameCount(600);
        project->SetDefaultPassFlag(true);
        project->SetDefaultPass("Пароль");
        project->SetTrafficEnabled(true);
        project->SetAdminPassword("секрет9");
        {
            std::lock_guard<std::mutex> lock(PortListLock());
            ExternalPorts->SetAsText("5000...5003,6000");
            UnknownObjectsPortList->SetAsText("7000,7001");
            for (const TIntList* list : {ExternalPorts, UnknownObjectsPortList}) {
                for (int port : list->Items()) FreePorts->Remove(port);
            }
        }
        modems.AppendModem("1,9600,0,17,0,150,30,0,0");
        modems.AppendModem("3,19200,2,4113,1,200,40,1,0");
        modems.AppendModem("7,115200,0,17,0,100,20,0,0");
        modems.SelectRow(1);

        TTreeNodeData* pump = AddObject("\\\\Район\\Насосная", "Насос №3", {.id = "1234567890", .port = 2000});
        pump->SetPassword("abcdef");
        pump->PhoneBook.SetAsText("+7 900 1, 8-800");
        pump->SetComment("Первая строка\r\nвторая\nтретья");
        AddObject("\\\\Район", "Счётчик", {.id = "42", .port = 2001});
        TTreeNodeData* deep = AddObject("\\\\Other\\Deep\\Deeper", "Zeta", {.id = "9999999999"});
        deep->PhoneBook.SetAsText("555");
        AddObject("\\\\Other\\Deep\\Deeper", "Alpha");  // sorts before Zeta in its group
        project->SetModified(true);
        ASSERT_TRUE(project->CheckAdminPassword("секрет9"));
    }
};

TEST_F(FullProjectTest, SavesAndLoadsBackIdenticallyPlainAndCompressed) {
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        TearDown();
        SetUp();
        BuildFullProject(compressed);
        const std::string file = Path("plant.orv");
        ASSERT_TRUE(project->Save(file));
        EXPECT_FALSE(project->Modified());
        EXPECT_EQ(journal, std::vector<std::string>{"Проект сохранен \"" + file + "\""});
        const std::string saved = Snapshot();

        // Change everything, then load the file back.
        project->SetReadTimeOut(1);
        project->SetDefaultPass("x");
        project->SetAdminPassword("другой");
        modems.Clear();
        AddObject("\\\\Лишняя", "Лишний");
        ASSERT_TRUE(project->Load(file));
        EXPECT_EQ(Snapshot(), saved);
        EXPECT_FALSE(project->Modified());
        EXPECT_EQ(project->FileName(), file);
        EXPECT_TRUE(project->MatchAdminPassword("секрет9"));
        EXPECT_FALSE(project->MatchAdminPassword("другой"));
        EXPECT_EQ(tree.Root()->text, "plant.orv");
        EXPECT_EQ(tree.Selected(), tree.Root());
        EXPECT_TRUE(tree.Root()->expanded);
        EXPECT_EQ(modems.selected, 1);

        const std::string bytes = ReadBytes(file);
        const bool looks_plain = bytes.rfind("[Version]\r\n", 0) == 0;
        EXPECT_EQ(looks_plain, !compressed);
        // The remembered password never appears in the clear.
        const std::string text = compressed ? ZlibDecompress(bytes, SIZE_MAX) : bytes;
        EXPECT_EQ(text.find(Utf8ToCp1251("Пароль")), std::string::npos);
        EXPECT_EQ(text.find(Utf8ToCp1251("секрет9")), std::string::npos);
    }
}

TEST_F(ProjectFileTest, TextsWithBlanksAtTheirEndsOrInQuotesLoadBackUnchanged) {
    TTreeNodeData* pump = AddObject("\\\\Район", "\"Насос\"", {.id = "42", .port = 2000});
    pump->SetPassword("12345 6789");
    pump->SetComment(" отступ и хвост ");
    TTreeNodeData* tank = AddObject("\\\\Район", "Бак", {.id = "1", .port = 2001});
    tank->SetPassword("  ab");
    tank->SetComment("'в кавычках'");
    project->SetUnknownObjectPath("\\\\Чужие \\");
    ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        project->SetWriteWithZ(compressed);
        project->SetModified(true);
        const std::string file = Path("plant.orv");
        ASSERT_TRUE(project->Save(file));
        const std::string saved = Snapshot();
        ASSERT_TRUE(project->Load(file));
        EXPECT_EQ(Snapshot(), saved);
        EXPECT_EQ(project->UnknownObjectPath(), "\\\\Чужие \\");
        ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    }
    project->SetWriteWithZ(false);
    project->SetModified(true);
    ASSERT_TRUE(project->Save(""));
    const std::string plain = Cp1251ToUtf8(ReadBytes(Path("plant.orv")));
    for (const char* line : {"Name=\"\"Насос\"\"\r\n", "Password=\"12345 \"\r\n", "Comments=\" отступ и хвост \"\r\n",
                             "Password=\"  ab00\"\r\n", "Comments=\"'в кавычках'\"\r\n", "Name=Бак\r\n",
                             "UnknownObjectPath=\\\\Чужие \\\r\n"}) {
        EXPECT_NE(plain.find(line), std::string::npos) << line;
    }
}

TEST_F(FullProjectTest, CompressedFileIsOneZlibStreamOfThePlainText) {
    BuildFullProject(true);
    const std::string file = Path("plant.orv");
    ASSERT_TRUE(project->Save(file));
    const std::string packed = ReadBytes(file);
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78);  // deflate, 32K window
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x9C);  // default level
    const std::string inflated = ZlibDecompress(packed, SIZE_MAX);  // nothing after the stream
    // zlib's own one-call compression of the text at the default level.
    std::string expected(compressBound(inflated.size()), '\0');
    uLongf size = expected.size();
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(expected.data()), &size,
                        reinterpret_cast<const Bytef*>(inflated.data()), inflated.size(), Z_DEFAULT_COMPRESSION),
              Z_OK);
    expected.resize(size);
    EXPECT_EQ(packed, expected);

    project->SetWriteWithZ(false);
    project->SetModified(true);
    ASSERT_TRUE(project->Save(file));
    std::string plain = ReadBytes(file);
    const auto at = plain.find("WriteWithZ=0\r\n");
    ASSERT_NE(at, std::string::npos);
    plain.replace(at, 14, "WriteWithZ=1\r\n");
    // Apart from the flag itself, only the sealed password (a fresh nonce
    // every time) may differ.
    auto without_seal = [](std::string s) {
        const auto b = s.find("DefaultPass=");
        const auto e = s.find("\r\n", b);
        return s.erase(b, e - b);
    };
    EXPECT_EQ(without_seal(inflated), without_seal(plain));
}

TEST_F(ProjectFileTest, PlainFileLayout) {
    {
        std::lock_guard<std::mutex> lock(PortListLock());
        ExternalPorts->SetAsText("5000,5001");
        UnknownObjectsPortList->SetAsText("7000");
    }
    AddObject("\\\\Группа", "Б-объект", {.id = "1", .port = 900});
    AddObject(DefaultUnknownObjectPath, "Неизвестный объект №1");  // never saved
    TTreeNodeData* alpha = AddObject("\\\\Группа\\Sub", "Alpha", {.id = "2"});
    alpha->SetPassword("qwerty");
    alpha->PhoneBook.SetAsText("1,2");
    alpha->SetComment("a\r\nb");
    modems.AppendModem("1,9600,0,17,0,150,30,0,0");
    modems.SelectRow(0);
    project->SetWriteWithZ(false);
    ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    const std::string file = Path("plant.orv");
    ASSERT_TRUE(project->Save(file));
    ASSERT_TRUE(project->AdminPassword().has_value());

    const std::string expected = Utf8ToCp1251(
        "[Version]\r\nValue=1.0.0.1\r\n"
        "[OBJECT(0)]\r\nPath=\\\\Группа\r\nName=Б-объект\r\nId=0000000001\r\nPort=900\r\n"
        "PhoneBook=,\r\n"
        "[OBJECT(1)]\r\nPath=\\\\Группа\\Sub\r\nName=Alpha\r\nId=0000000002\r\n"
        "Password=qwerty\r\nPort=0\r\nPhoneBook=1,2\r\nComments=a\x0c\x0b" "b\r\n"
        "[Server]\r\nReadTimeOut=12000\r\nModemWaitAnswer=25000\r\nAdmin=" +
        project->AdminPassword()->Text() +
        "\r\nHideApp=1\r\nWriteWithZ=0\r\n"
        "UnknownObjectPath=\\\\Неизвестные подключения\\\r\nRefreshTime=100\r\n"
        "MaxLogCount=300\r\nMaxFrameCount=300\r\nDefaultPassFlag=0\r\nTrafficEnabled=0\r\n"
        "[ExternalPorts]\r\nValue=5000,5001\r\n"
        "[UnknownObjectsPortList]\r\nValue=7000\r\n"
        "[Modems]\r\nValue[0]=1,9600,0,17,0,150,30,0,-1\r\n");
    EXPECT_EQ(ReadBytes(file), expected);
    EXPECT_EQ(project->AdminPassword()->Text().rfind("pbkdf2-sha256$1000$", 0), 0u);

    // Both known objects come back, numbered without a gap.
    ASSERT_TRUE(project->Load(file));
    ASSERT_EQ(ObjectRegistry->Count(), 2);
    EXPECT_EQ(ObjectRegistry->Item(0)->Name(), "Б-объект");
    EXPECT_EQ(ObjectRegistry->Item(1)->GetComment(), "a\r\nb");
}

// Loading fixtures: files as older versions or damage left them.
TEST_F(ProjectFileTest, OlderTreeLayoutIsReadAndNeverWrittenBack) {
    const std::string file = Path("old.orv");
    WriteBytes(file, Utf8ToCp1251(
                         "[TREE]\r\n"
                         "OBJECT[0].Path=\\\\Цех\r\nOBJECT[0].Name=Второй\r\nOBJECT[0].Id=5\r\n"
                         "OBJECT[0].Password=111111\r\nOBJECT[0].Port=3000\r\n"
                         "OBJECT[0].PhoneBook=12,34\r\n"
                         "OBJECT[1].Path=\\\\Цех\r\nOBJECT[1].Name=Первый\r\n"
                         "OBJECT[2].Path=\r\nOBJECT[2].Name=never read\r\n"
                         "OBJECT[3].Path=\\\\Цех\r\nOBJECT[3].Name=after the stop\r\n"
                         "[OBJECT(0)]\r\nPath=\\\\Current\r\nName=ignored\r\n"
                         "[Server]\r\nAdmin=654321\r\n"));
    ASSERT_TRUE(project->Load(file));
    ASSERT_EQ(ObjectRegistry->Count(), 2);
    const TTreeNodeData* second = ObjectRegistry->Item(0);
    EXPECT_EQ(second->Name(), "Второй");
    EXPECT_EQ(second->Id(), "0000000005");
    EXPECT_EQ(second->Password(), "111111");
    EXPECT_EQ(second->Port(), 3000);
    EXPECT_EQ(second->PhoneBook.AsText(), "12,34");
    EXPECT_EQ(ObjectRegistry->Item(1)->Password(), DefaultPassword());
    // The group's list is sorted by name.
    const TTreeNodeDataList* group = second->GroupNode()->Data();
    ASSERT_EQ(group->Count(), 2);
    EXPECT_EQ(group->Item(0)->Name(), "Второй");  // "В" < "П"
    EXPECT_EQ(tree.GroupPaths(), std::vector<std::string>{"\\\\Цех"});

    ASSERT_TRUE(project->CheckAdminPassword("654321"));
    project->SetWriteWithZ(false);
    ASSERT_TRUE(project->Save(""));
    const std::string saved = ReadBytes(file);
    EXPECT_EQ(saved.find("[TREE]"), std::string::npos);
    EXPECT_NE(saved.find("[OBJECT(1)]"), std::string::npos);
}

TEST_F(ProjectFileTest, ObjectSectionsStopAtTheFirstGapAndGrouplessObjectsAreDropped) {
    const std::string file = Path("gap.orv");
    WriteBytes(file,
               "[OBJECT(0)]\r\nPath=\\\\G\r\nName=zero\r\nPort=2000\r\n"
               "[OBJECT(1)]\r\nPath=\r\nName=no group\r\nPort=2001\r\n"
               "[OBJECT(2)]\r\nPath=\\\\G\r\nName=two\r\n"
               // Dropped too, with the port that object zero holds.
               "[OBJECT(3)]\r\nPath=\r\nName=same port\r\nPort=2000\r\n"
               "[OBJECT(5)]\r\nPath=\\\\G\r\nName=after the gap\r\n"
               "[Server]\r\n");
    ASSERT_TRUE(project->Load(file));
    ASSERT_EQ(ObjectRegistry->Count(), 2);
    EXPECT_EQ(ObjectRegistry->Item(0)->Name(), "zero");
    EXPECT_EQ(ObjectRegistry->Item(1)->Name(), "two");
    EXPECT_EQ(ObjectRegistry->Item(1)->Id(), NoIdentifier);
    // The dropped objects hold no port: 2001 stays free, 2000 stays held.
    std::lock_guard<std::mutex> lock(PortListLock());
    EXPECT_GE(FreePorts->IndexOf(2001), 0);
    EXPECT_LT(FreePorts->IndexOf(2000), 0);
    EXPECT_EQ(FreePorts->Count(), 48360);
}

TEST_F(ProjectFileTest, PortListsLoadAsWrittenAndTheirPortsLeaveTheFreeList) {
    // The default free list below 1024.
    const std::string low =
        "717...728,732...740,743,745,746,755,756,766,768,778,779,781...799,802...809,811...827,834...846,"
        "849...859,862...872,874...885,889...899,904...909,914...988,1000...1009,1011...1020";
    using Ports = std::vector<std::int32_t>;
    struct Case {
        const char* what;
        const char* external;  // the file's texts
        const char* unknown;
        Ports external_held;  // the lists as read, in order (the full ranges by their texts)
        Ports unknown_held;
        std::string external_written;
        std::string unknown_written;
        std::string free;  // the free list after the load
        int free_count;
    };
    const Case cases[] = {
        {"no lists", "", "", {}, {}, "", "", low + ",1024...49151", 48361},
        {"apart", "5000...5002,6000", "7000,7001", {5000, 5001, 5002, 6000}, {7000, 7001}, "5000...5002,6000",
         "7000,7001", low + ",1024...4999,5003...5999,6001...6999,7002...49151", 48355},
        {"overlapping and unsorted", "3002..3004,3000", "3003..3006,3000", {3002, 3003, 3004, 3000},
         {3003, 3004, 3005, 3006, 3000}, "3002...3004,3000", "3003...3006,3000",
         low + ",1024...2999,3001,3007...49151", 48355},
        // Each port once, where the text first names it.
        {"repeats", "4000,4000,4001,4000", "4001,4001", {4000, 4001}, {4001}, "4000,4001", "4001",
         low + ",1024...3999,4002...49151", 48359},
        {"ranges repeated", "4005..4007,4000..4009,4003...4006,4005..4007", "4012..4010,4011..4012,4010..4013",
         {4005, 4006, 4007, 4000, 4001, 4002, 4003, 4004, 4008, 4009}, {4011, 4012, 4010, 4013}, "4005...4009,4000...4004",
         "4011...4013,4010", low + ",1024...3999,4014...49151", 48347},
        {"outside the free list", "80,717,1023,49151,50000,65535", "729,1010", {80, 717, 1023, 49151, 50000, 65535},
         {729, 1010}, "80,717,1023,49151,50000,65535", "729,1010",
         "718...728,732...740,743,745,746,755,756,766,768,778,779,781...799,802...809,811...827,834...846,"
         "849...859,862...872,874...885,889...899,904...909,914...988,1000...1009,1011...1020,1024...49150",
         48359},
        {"every port", "1...65535", "", {}, {}, "1...65535", "", "", 0},
        {"every port in both", "1...65535", "65535..1,1...65535", {}, {}, "1...65535", "1...65535", "", 0},
    };
    const std::string file = Path("ports.orv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(file, std::string("[Server]\r\n[ExternalPorts]\r\nValue=") + c.external +
                             "\r\n[UnknownObjectsPortList]\r\nValue=" + c.unknown + "\r\n");
        ASSERT_TRUE(project->Load(file));
        std::lock_guard<std::mutex> lock(PortListLock());
        if (!c.external_held.empty()) {
            EXPECT_EQ(ExternalPorts->Items(), c.external_held);
        }
        if (!c.unknown_held.empty()) {
            EXPECT_EQ(UnknownObjectsPortList->Items(), c.unknown_held);
        }
        EXPECT_EQ(ExternalPorts->AsText(), c.external_written);
        EXPECT_EQ(UnknownObjectsPortList->AsText(), c.unknown_written);
        EXPECT_EQ(FreePorts->AsText(), c.free);
        EXPECT_EQ(FreePorts->Count(), c.free_count);
        // Still in the default's order: no value moved.
        EXPECT_TRUE(std::is_sorted(FreePorts->Items().begin(), FreePorts->Items().end()));
    }
}

TEST_F(ProjectFileTest, ModemsStopAtTheFirstGapAndTheLastSelectedRowWins) {
    const std::string file = Path("modems.orv");
    WriteBytes(file,
               "[Server]\r\n[Modems]\r\n"
               "Value[0]=1,9600,0,17,0,150,30,0,-1\r\n"
               "Value[1]=2,9600,0,17,0,150,30,0,-1\r\n"
               "Value[3]=4,9600,0,17,0,150,30,0,0\r\n");
    ASSERT_TRUE(project->Load(file));
    ASSERT_EQ(modems.Count(), 2);
    EXPECT_EQ(modems.rows[1]->Port(), 2u);
    EXPECT_EQ(modems.selected, 1);
}

TEST_F(ProjectFileTest, FailedLoadsReportClearlyChangeNothingOnDiskAndCannotBeSavedOver) {
    const std::string packed = ZlibCompress("[OBJECT(0)]\r\nPath=\\\\G\r\nName=ok\r\n[Server]\r\n");
    std::string flipped = packed;
    flipped[flipped.size() / 2] ^= 0x40;
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"plain file without [Server]", "[OBJECT(0)]\r\nPath=\\\\G\r\nName=x\r\n", "Ошибка распаковки"},
        {"truncated compressed file", packed.substr(0, packed.size() - 5), "обрываются"},
        {"corrupted compressed file", flipped, "Ошибка распаковки"},
        {"empty file", "", "Ошибка распаковки"},
        {"invalid object name", "[OBJECT(0)]\r\nPath=\\\\G\r\nName=a\\b\r\n[Server]\r\n",
         InvalidObjectNameMessage},
        {"unreadable port list", "[Server]\r\n[ExternalPorts]\r\nValue=70000\r\n", ""},
        {"refused modem settings", "[Server]\r\n[Modems]\r\nValue[0]=1,x,0,0,0,0,0,0\r\n",
         "не является допустимым целым числом"},
        // Groups nested past the bound: refused before a node of the path
        // is made, whatever came before it in the file.
        {"a path of 100,000 groups",
         "[OBJECT(0)]\r\nPath=\\\\G\r\nName=ok\r\n[OBJECT(1)]\r\nPath=" + NestedPath(100000) +
             "\r\nName=deep\r\n[Server]\r\n",
         "Группы вложены слишком глубоко: уровней вложенности 100000, допускается не более 1000"},
        {"a path one group past the bound", "[OBJECT(0)]\r\nPath=" + NestedPath(1001) + "\r\n[Server]\r\n",
         "Группы вложены слишком глубоко: уровней вложенности 1001, допускается не более 1000"},
        {"an older file's path of 100,000 groups",
         "[TREE]\r\nOBJECT[0].Path=" + NestedPath(100000) + "\r\n[Server]\r\n",
         "Группы вложены слишком глубоко: уровней вложенности 100000, допускается не более 1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A good project is open first.
        AddObject("\\\\Good", "good");
        ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
        project->SetAutoSave(false);
        const std::string file = Path("bad.orv");
        WriteBytes(file, c.bytes);
        try {
            project->Load(file);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(ReadBytes(file), c.bytes);
        EXPECT_EQ(FolderEntries(), 2u);  // keys and the file: nothing left beside it
        EXPECT_EQ(ObjectRegistry->Count(), 0);
        EXPECT_TRUE(tree.GroupPaths().empty());
        EXPECT_EQ(modems.Count(), 0);
        EXPECT_EQ(project->FileName(), "");
        EXPECT_EQ(tree.Root()->text, "noname.orv");
        EXPECT_FALSE(project->Modified());
        // Neither a save nor an automatic save can write over the file.
        EXPECT_FALSE(project->Save(""));
        project->SetAutoSave(true);
        project->SetModified(true);
        EXPECT_TRUE(project->Modified());
        EXPECT_EQ(ReadBytes(file), c.bytes);
        project->SetAutoSave(false);
        project->SetModified(false);
    }
}

TEST_F(ProjectFileTest, CompressionBombsFailFastWithAClearError) {
    struct Case {
        const char* what;
        std::size_t blank_lines;
        const char* reason;
    };
    const Case cases[] = {
        // Inflated past the size of any real project.
        {"past the size limit", MaxProjectFileSize / 2 + 1, "Проект слишком велик: его текст больше допустимых 64 МБ"},
        // Within the size, but far more lines than a parse may hold.
        {"too many lines", MaxProjectFileSize / 4,
         "Проект слишком велик: при чтении он занял бы в памяти больше допустимых 160 МБ"},
    };
    const std::string file = Path("bomb.orv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "[Server]\r\n";
        text.reserve(text.size() + 2 * c.blank_lines);
        for (std::size_t i = 0; i < c.blank_lines; ++i) text += "\r\n";
        const std::string packed = ZlibCompress(text);
        text = std::string();
        ASSERT_LT(packed.size(), 256u << 10);
        WriteBytes(file, packed);
        EXPECT_EQ(test::ErrorOf([&] { project->Load(file); }),
                  "Файл проекта \"" + file + "\" не прочитан. " + c.reason);
        EXPECT_EQ(project->FileName(), "");
    }
}

TEST_F(ProjectFileTest, AProjectOfEightyThousandObjectsLoads) {
    std::string text;
    for (int i = 0; i < 80000; ++i) {
        text += "[OBJECT(" + std::to_string(i) + ")]\r\nPath=\\\\Area " + std::to_string(i / 1000) +
                "\r\nName=Object " + std::to_string(i) + "\r\nId=" + std::to_string(1000000000 + i) +
                "\r\nPassword=abcdef\r\nPort=0\r\nPhoneBook=+7 900 000 00 00,+7 900 000 00 01\r\n"
                "Comments=A comment of an ordinary length for an object\r\n";
    }
    text += "[Server]\r\n";
    const std::string file = Path("large.orv");
    WriteBytes(file, ZlibCompress(text));
    ASSERT_TRUE(project->Load(file));
    EXPECT_EQ(ObjectRegistry->Count(), 80000);
}

// What the program saves, it loads: a save writes nothing that a load would
// refuse. At each bound of a load (the memory it builds, the length of its
// text) the largest project a save accepts loads back the same, and one
// character more is refused with the bound named, the file on disk kept and
// nothing written. The bounds are the program's, made small, so that the
// projects at their edges are small too.
class ProjectBoundsTest : public ProjectFileTest {
protected:
    // The project anew, loading and saving within these bounds.
    void UseBounds(std::size_t memory, std::size_t length) {
        bounds.Memory = memory;
        bounds.Length = length;
        project = MakeProject(Path("keys"));
        ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    }

    // Saves with the first object's comment `length` characters long; the
    // error text, empty when the save succeeded.
    std::string SaveWithComment(const std::string& file, std::size_t length) {
        ObjectRegistry->Item(0)->SetComment(std::string(length, 'c'));
        project->SetModified(true);
        try {
            EXPECT_TRUE(project->Save(file));
            return {};
        } catch (const Error& e) {
            return e.what();
        }
    }

    // Finds the longest comment a plain save accepts, checks that `measure`
    // of that save is within `bound` by less than one more character adds
    // (so the save refuses no more than the bound makes it), and checks the
    // edge on both sides in each form.
    void CheckEdge(std::size_t bound, const std::function<std::size_t(const std::string&)>& measure,
                   const std::string& refusal, const std::vector<bool>& forms) {
        const std::string file = Path("edge.orv");
        project->SetWriteWithZ(false);
        // Whether a plain save with a comment of `length` is written; a
        // refused one is refused with the bound named.
        auto accepted = [&](std::size_t length) {
            const std::string error = SaveWithComment(file, length);
            EXPECT_TRUE(error.empty() || error == refusal) << error;
            return error.empty();
        };
        // Bisection between a comment that fits and one that passes the
        // bound by itself.
        std::size_t fits = 16, past = bound + 1;
        ASSERT_TRUE(accepted(fits));
        ASSERT_FALSE(accepted(past));
        while (past - fits > 1) {
            const std::size_t middle = fits + (past - fits) / 2;
            (accepted(middle) ? fits : past) = middle;
        }
        const std::size_t length = fits;
        ASSERT_TRUE(accepted(length - 1));
        const std::size_t before = measure(ReadBytes(file));
        ASSERT_TRUE(accepted(length));
        const std::size_t at_edge = measure(ReadBytes(file));
        ASSERT_LE(at_edge, bound);
        ASSERT_GT(at_edge + (at_edge - before), bound);
        for (bool compressed : forms) {
            SCOPED_TRACE(compressed ? "compressed" : "plain");
            project->SetWriteWithZ(compressed);
            ASSERT_EQ(SaveWithComment(file, length), "");
            const std::string saved = Snapshot();
            const std::string bytes = ReadBytes(file);
            ASSERT_TRUE(project->Load(file));
            EXPECT_EQ(Snapshot(), saved);
            EXPECT_EQ(ObjectRegistry->Item(0)->GetComment().size(), length);

            ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
            project->SetWriteWithZ(compressed);
            journal.clear();
            EXPECT_EQ(SaveWithComment(file, length + 1), refusal);
            EXPECT_EQ(ReadBytes(file), bytes);
            EXPECT_TRUE(project->Modified());
            EXPECT_TRUE(journal.empty());
            EXPECT_EQ(FolderEntries(), 2u);  // keys and the file
            ObjectRegistry->Item(0)->SetComment(std::string(length, 'c'));
        }
    }
};

TEST_F(ProjectBoundsTest, AtTheMemoryBoundOfALoad) {
    UseBounds(std::size_t{4} << 20, MaxProjectFileSize);
    // Ordinary objects, some 1,500 bytes each once parsed and built: the
    // memory bound is met long before the length of the text.
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += "[OBJECT(" + std::to_string(i) + ")]\r\nPath=\\\\Area " + std::to_string(i / 100) +
                "\r\nName=Object " + std::to_string(i) + "\r\nId=" + std::to_string(1000000000 + i) +
                "\r\nPassword=abcdef\r\nPort=0\r\nPhoneBook=+7 900 000 00 00,+7 900 000 00 01\r\n";
    }
    text += "[Server]\r\n";
    const std::string file = Path("edge.orv");
    WriteBytes(file, text);
    text = std::string();
    ASSERT_TRUE(project->Load(file));
    ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    CheckEdge(std::size_t{4} << 20, [](const std::string& bytes) { return ProjectLoadMemory(bytes); },
              "Проект слишком велик: при чтении он занял бы в памяти больше допустимых 4 МБ", {false});
}

// Objects each under a chain of 1,000 groups of its own: a few kilobytes of
// compressed text that would make far more group nodes than text. The nodes
// count against the memory bound of a load before any is made: the largest
// such project a save accepts loads back the same, one object more is
// refused by the save (the file kept) and, written by hand, by the load
// (nothing built).
TEST_F(ProjectBoundsTest, ChainedGroupsCountAgainstTheMemoryBound) {
    const std::size_t bound = std::size_t{24} << 20;
    UseBounds(bound, MaxProjectFileSize);
    const std::string chain = NestedPath(999).substr(1);
    auto add = [&](int i) { AddObject("\\\\C" + std::to_string(i) + chain, "O" + std::to_string(i)); };
    const std::string file = Path("chains.orv");
    project->SetWriteWithZ(false);
    // The edge, from what one chain more adds to a load.
    std::size_t measured[2];
    for (int i = 0; i < 2; ++i) {
        add(i);
        project->SetModified(true);
        ASSERT_TRUE(project->Save(file));
        measured[i] = ProjectLoadMemory(ReadBytes(file));
    }
    const std::size_t step = measured[1] - measured[0];
    ASSERT_GT(step, 1000u * 700u);  // the nodes of a chain, not only its text
    int largest = 2 + static_cast<int>((bound - measured[1]) / step);
    ASSERT_GE(largest, 20);
    for (int i = 2; i < largest; ++i) add(i);
    project->SetModified(true);
    ASSERT_TRUE(project->Save(file));
    const std::size_t at_edge = ProjectLoadMemory(ReadBytes(file));
    ASSERT_LE(at_edge, bound);
    ASSERT_GT(at_edge + step, bound);

    project->SetWriteWithZ(true);
    project->SetModified(true);
    ASSERT_TRUE(project->Save(file));
    const std::string saved = Snapshot();
    const std::string bytes = ReadBytes(file);
    EXPECT_LT(bytes.size(), 16u * 1024);
    ASSERT_TRUE(project->Load(file));
    EXPECT_EQ(Snapshot(), saved);
    EXPECT_EQ(ObjectRegistry->Count(), largest);
    EXPECT_EQ(tree.GroupPaths().size(), static_cast<std::size_t>(largest) * 1000);

    const std::string refusal = "Проект слишком велик: при чтении он занял бы в памяти больше допустимых 24 МБ";
    ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    add(largest);
    project->SetModified(true);
    journal.clear();
    EXPECT_EQ(test::ErrorOf([&] { project->Save(file); }), refusal);
    EXPECT_EQ(ReadBytes(file), bytes);
    EXPECT_TRUE(project->Modified());
    EXPECT_TRUE(journal.empty());

    std::string text;
    for (int i = 0; i <= largest; ++i) {
        text += "[OBJECT(" + std::to_string(i) + ")]\r\nPath=\\\\C" + std::to_string(i) + chain + "\r\nName=O" +
                std::to_string(i) + "\r\n";
    }
    const std::string hand = Path("hand.orv");
    WriteBytes(hand, ZlibCompress(text + "[Server]\r\n"));
    EXPECT_EQ(test::ErrorOf([&] { project->Load(hand); }), "Файл проекта \"" + hand + "\" не прочитан. " + refusal);
    EXPECT_EQ(ObjectRegistry->Count(), 0);
    EXPECT_TRUE(tree.GroupPaths().empty());
}

// The text of a project at the length bound is copied many times over by
// each save and load: one test a form, so that they run side by side.
TEST_F(ProjectBoundsTest, AtTheLengthBoundOfALoadPlain) {
    UseBounds(MaxProjectTextMemory, std::size_t{1} << 20);
    AddObject("\\\\A", "long");
    CheckEdge(std::size_t{1} << 20, [](const std::string& bytes) { return bytes.size(); },
              "Проект слишком велик: его текст больше допустимых 1 МБ", {false});
}

TEST_F(ProjectBoundsTest, AtTheLengthBoundOfALoadCompressed) {
    UseBounds(MaxProjectTextMemory, std::size_t{1} << 20);
    AddObject("\\\\A", "long");
    CheckEdge(std::size_t{1} << 20, [](const std::string& bytes) { return bytes.size(); },
              "Проект слишком велик: его текст больше допустимых 1 МБ", {true});
}

// A project past the memory bound is refused with the bound named, never
// with a figure the count did not reach, whether a little or far past it,
// and whether its text, its groups or its objects take it there: nothing of
// it is built.
TEST_F(ProjectBoundsTest, AProjectPastTheMemoryBoundIsRefusedWithTheBoundNamedWhateverItsSize) {
    const std::size_t bound = std::size_t{4} << 20;
    UseBounds(bound, MaxProjectFileSize);
    auto blank_lines = [](std::size_t lines) { return "[Server]\r\n" + std::string(2 * lines, '\n'); };
    auto chains = [](int count) {
        const std::string chain = NestedPath(999).substr(1);
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += "[OBJECT(" + std::to_string(i) + ")]\r\nPath=\\\\C" + std::to_string(i) + chain + "\r\n";
        }
        return text + "[Server]\r\n";
    };
    // Objects of one line each in the older layout: their text fits the
    // bound, the objects built from it do not.
    auto one_line_objects = [](int count) {
        std::string text = "[TREE]\r\n";
        for (int i = 0; i < count; ++i) text += "OBJECT[" + std::to_string(i) + "].Path=\\\\A\r\n";
        return text + "[Server]\r\n";
    };
    struct Case {
        const char* what;
        std::string text;
        double at_least, at_most;  // what a load would take, in bounds
    };
    const Case cases[] = {
        {"text a little past", blank_lines(30000), 1.05, 2},
        {"text far past", blank_lines(2000000), 50, 500},
        {"groups a little past", chains(7), 1.05, 2},
        {"groups far past", chains(200), 30, 60},
        {"objects a little past", one_line_objects(6000), 1.05, 2},
        {"objects several times past", one_line_objects(12000), 2.5, 4},
    };
    const std::string file = Path("past.orv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A text past the bound is measured without being parsed.
        const std::size_t text = IniFile::ParsedMemory(c.text);
        const double bounds =
            static_cast<double>(text > bound ? text : ProjectLoadMemory(c.text)) / static_cast<double>(bound);
        ASSERT_GE(bounds, c.at_least);
        ASSERT_LE(bounds, c.at_most);
        AddObject("\\\\Good", "good");
        WriteBytes(file, ZlibCompress(c.text));
        EXPECT_EQ(test::ErrorOf([&] { project->Load(file); }),
                  "Файл проекта \"" + file +
                      "\" не прочитан. Проект слишком велик: при чтении он занял бы в памяти больше допустимых 4 МБ");
        EXPECT_EQ(ObjectRegistry->Count(), 0);
        EXPECT_TRUE(tree.GroupPaths().empty());
    }
}

// At the program's own bound: 800,000 objects of one line each in the older
// layout, a file of 2 MB whose text takes some 150 MB once parsed, would
// take several times the bound once built, and are refused before any is.
TEST_F(ProjectFileTest, ManyOneLineObjectsAreRefusedAtTheMemoryBound) {
    std::string text = "[TREE]\r\n";
    for (int i = 0; i < 800000; ++i) text += "OBJECT[" + std::to_string(i) + "].Path=\\\\A\r\n";
    text += "[Server]\r\n";
    ASSERT_LT(IniFile::ParsedMemory(text), MaxProjectTextMemory);
    const std::string file = Path("objects.orv");
    WriteBytes(file, ZlibCompress(text));
    text = std::string();
    EXPECT_EQ(test::ErrorOf([&] { project->Load(file); }),
              "Файл проекта \"" + file +
                  "\" не прочитан. Проект слишком велик: при чтении он занял бы в памяти больше допустимых 160 МБ");
    EXPECT_EQ(ObjectRegistry->Count(), 0);
    EXPECT_TRUE(tree.GroupPaths().empty());
}

// Modems are held to as many as a machine's COM ports the console offers:
// the most load and save back; one more is refused whole by a load (no
// modem, object or group made) and by a save (the file kept).
TEST_F(ProjectFileTest, ModemsPastTheirBoundAreRefusedWholeByALoadAndBySave) {
    auto project_of = [](int modems) {
        std::string text = "[OBJECT(0)]\r\nPath=\\\\G\r\nName=O\r\n[Server]\r\n[Modems]\r\n";
        for (int i = 0; i < modems; ++i) {
            text += "Value[" + std::to_string(i) + "]=" + std::to_string(i % 256 + 1) + ",9600,0,17,0,150,30,0,0\r\n";
        }
        return text;
    };
    const std::string file = Path("modems.orv");
    WriteBytes(file, project_of(256));
    ASSERT_TRUE(project->Load(file));
    EXPECT_EQ(modems.Count(), 256);
    ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    project->SetModified(true);
    ASSERT_TRUE(project->Save(file));
    const std::string saved = ReadBytes(file);
    ASSERT_TRUE(project->Load(file));
    EXPECT_EQ(modems.Count(), 256);

    const std::string refusal = "Проект слишком велик: в нём больше допустимых 256 модемов";
    for (int count : {257, 1000}) {
        SCOPED_TRACE(count);
        const std::string past = Path("past.orv");
        WriteBytes(past, project_of(count));
        EXPECT_EQ(test::ErrorOf([&] { project->Load(past); }),
                  "Файл проекта \"" + past + "\" не прочитан. " + refusal);
        EXPECT_EQ(modems.Count(), 0);
        EXPECT_EQ(ObjectRegistry->Count(), 0);
        EXPECT_TRUE(tree.GroupPaths().empty());
    }

    ASSERT_TRUE(project->Load(file));
    ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    modems.AppendModem("257,9600,0,17,0,150,30,0,0");
    project->SetModified(true);
    journal.clear();
    EXPECT_EQ(test::ErrorOf([&] { project->Save(file); }), refusal);
    EXPECT_EQ(ReadBytes(file), saved);
    EXPECT_TRUE(project->Modified());
    EXPECT_TRUE(journal.empty());
}

// The count of group nodes and objects agrees with what a load makes,
// whatever the order of the paths, the groups they share and their spelling.
TEST_F(ProjectFileTest, TheCountIsWhatALoadBuilds) {
    struct Case {
        const char* what;
        bool older_layout;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"one group", false, {"\\\\A", "\\\\A", "\\\\A"}},
        {"shared prefixes in any order", false,
         {"\\\\A\\B\\C", "\\\\A\\B", "\\\\A\\BC", "\\\\AB\\C", "\\\\A\\B\\C\\D", "\\\\A",
          "\\\\A\\B\\C"}},
        {"spellings of one path", false, {"\\\\A\\B", "A\\B", "\\A\\\\B\\", " A\\B", "A \\B", "\\\\a\\b"}},
        {"no group stops nothing", false, {"\\\\A", "", "\\\\", "\\\\B"}},
        {"older layout up to its first object without a group", true, {"\\\\A\\B", "\\\\A\\C", "", "\\\\D"}},
    };
    const std::string file = Path("groups.orv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        for (std::size_t i = 0; i < c.paths.size(); ++i) {
            const std::string n = std::to_string(i);
            // Values of different lengths: a name, two numbers, a comment
            // (which the older layout has not).
            const std::string values[] = {"Name=O" + n, "PhoneBook=+7 900 " + n + std::string(i, '0') + ",2",
                                          "Comments=note " + std::string(3 * i + 1, 'x')};
            if (c.older_layout) {
                text += "OBJECT[" + n + "].Path=" + c.paths[i] + "\r\n";
                for (const std::string& value : {values[0], values[1]}) text += "OBJECT[" + n + "]." + value + "\r\n";
            } else {
                text += "[OBJECT(" + n + ")]\r\nPath=" + c.paths[i] + "\r\n";
                for (const std::string& value : values) text += value + "\r\n";
            }
        }
        text = (c.older_layout ? "[TREE]\r\n" : "") + text + "[Server]\r\n";
        WriteBytes(file, text);
        ASSERT_TRUE(project->Load(file));
        // Each group node at 720 bytes and two a character of its name,
        // each object at 1,000 bytes and the bytes of its name, numbers and
        // comment as the file holds them.
        std::size_t built = 0;
        for (const auto* node : tree.AllNodes()) {
            if (node != tree.Root()) built += 720 + 2 * node->text.size();
        }
        ASSERT_GT(built, 0u);
        for (const TTreeNodeData* object : ObjectRegistry->Items()) {
            const std::size_t i = std::stoul(object->Name().substr(1));
            built += 1000 + object->Name().size() + std::string("+7 900 " + std::to_string(i) + std::string(i, '0') + ",2").size() +
                     (c.older_layout ? 0 : std::string("note " + std::string(3 * i + 1, 'x')).size());
        }
        EXPECT_EQ(ProjectLoadMemory(text) - IniFile::ParsedMemory(text), built);
    }
}

TEST_F(ProjectFileTest, LoadingRemovesALeftoverTemporaryFileAndAMissingFileChangesNothing) {
    AddObject("\\\\G", "stays");
    EXPECT_FALSE(project->Load(Path("missing.orv")));
    EXPECT_EQ(ObjectRegistry->Count(), 1);
    EXPECT_EQ(project->FileName(), "");

    const std::string file = Path("plant.orv");
    WriteBytes(file, "[Server]\r\n");
    WriteBytes(Path("default.$$$"), "left over");
    ASSERT_TRUE(project->Load(file));
    EXPECT_FALSE(std::filesystem::exists(Path("default.$$$")));
    EXPECT_EQ(ObjectRegistry->Count(), 0);
}

TEST_F(ProjectFileTest, HiddenTemporariesLeftByACrashedSaveGoOnLoadAndSave) {
    // What a save interrupted by a crash of this process leaves beside the file.
    const std::string stale = Path(".plant.orv.tmp-" + std::to_string(::getpid()) + "-41");
    const std::string other = Path(".other.orv.tmp-" + std::to_string(::getpid()) + "-41");
    const std::string file = Path("plant.orv");
    WriteBytes(file, "[Server]\r\n");
    WriteBytes(other, "another project's");
    ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    for (bool load : {true, false}) {
        SCOPED_TRACE(load ? "load" : "save");
        WriteBytes(stale, "half a project");
        if (load) {
            ASSERT_TRUE(project->Load(file));
        } else {
            project->SetModified(true);
            ASSERT_TRUE(project->Save(file));
        }
        EXPECT_FALSE(std::filesystem::exists(stale));
        EXPECT_TRUE(std::filesystem::exists(other));
    }
}

TEST_F(ProjectFileTest, SavingOverAReadOnlyFileFailsAndKeepsIt) {
    const std::string file = Path("plant.orv");
    ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    project->SetWriteWithZ(false);
    ASSERT_TRUE(project->Save(file));
    const std::string before = ReadBytes(file);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    journal.clear();
    AddObject("\\\\G", "new");
    project->SetModified(true);
    try {
        project->Save("");
        ADD_FAILURE() << "saved over a read-only file";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_TRUE(project->Modified());
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(std::filesystem::exists(Path("default.$$$")));
    EXPECT_EQ(FolderEntries(), 2u);  // keys and the file
}

TEST_F(ProjectFileTest, ClearTextPasswordsOfOlderFilesWorkAndAreWrittenProtected) {
    const std::string file = Path("old.orv");
    WriteBytes(file, Utf8ToCp1251("[Server]\r\nAdmin=123\r\nDefaultPassFlag=1\r\nDefaultPass=Помню\r\n"
                                  "WriteWithZ=0\r\n"));
    ASSERT_TRUE(project->Load(file));
    EXPECT_FALSE(project->CheckAdminPassword("123"));
    EXPECT_TRUE(project->CheckAdminPassword("123000"));
    EXPECT_EQ(project->DefaultPass(), "Помню");
    EXPECT_TRUE(project->DefaultPassFlag());

    ASSERT_TRUE(project->Save(""));
    const std::string saved = ReadBytes(file);
    EXPECT_NE(saved.find("Admin=pbkdf2-sha256$"), std::string::npos);
    EXPECT_NE(saved.find("DefaultPass=sealed-aes256gcm$"), std::string::npos);
    EXPECT_EQ(saved.find(Utf8ToCp1251("Помню")), std::string::npos);
    // No bare clear text (the random salt and key may hold "123" anywhere).
    EXPECT_EQ(saved.find("Admin=123"), std::string::npos);

    project->CheckAdminPassword("");
    ASSERT_TRUE(project->Load(file));
    EXPECT_TRUE(project->MatchAdminPassword("123000"));
    EXPECT_FALSE(project->MatchAdminPassword("123001"));
    EXPECT_EQ(project->DefaultPass(), "Помню");

    // Another user's key (or a damaged value) cannot unseal it: forgotten,
    // the flag stays.
    project = MakeProject(Path("other-user-keys"));
    ASSERT_TRUE(project->Load(file));
    EXPECT_EQ(project->DefaultPass(), DefaultPassword());
    EXPECT_TRUE(project->DefaultPassFlag());
    EXPECT_TRUE(project->MatchAdminPassword("123000"));
}

TEST_F(ProjectFileTest, AdministratorPasswordRules) {
    // No record yet: the default password, compared exactly.
    EXPECT_TRUE(project->MatchAdminPassword(DefaultPassword()));
    EXPECT_FALSE(project->MatchAdminPassword(DefaultPassword() + " "));
    project->SetAdminPassword("abc");
    EXPECT_FALSE(project->MatchAdminPassword("abc"));  // too short: never matches
    EXPECT_TRUE(project->MatchAdminPassword("abc000"));
    const std::string first = project->AdminPassword()->Text();
    project->SetAdminPassword("abc");
    EXPECT_NE(project->AdminPassword()->Text(), first);  // a fresh salt each time
    project->SetAdminPassword("длинный пароль");
    EXPECT_TRUE(project->CheckAdminPassword("длинный пароль"));
    EXPECT_TRUE(project->AdminMode());
    EXPECT_FALSE(project->CheckAdminPassword(""));
    EXPECT_FALSE(project->AdminMode());
}

TEST_F(ProjectFileTest, SavingOutsideAdministratorModeWritesNothingButKeepsHistory) {
    const std::string file = Path("plant.orv");
    WriteBytes(file, "[Server]\r\nWriteWithZ=0\r\n");
    ASSERT_TRUE(project->Load(file));
    project->SetHistory(true);
    project->SetModified(true);
    EXPECT_FALSE(project->Save(""));
    EXPECT_TRUE(project->Modified());
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(ReadBytes(file), "[Server]\r\nWriteWithZ=0\r\n");
    EXPECT_EQ(ReadBytes(Path("_history/~0~plant.orv")), "[Server]\r\nWriteWithZ=0\r\n");

    // Automatic saving follows the same rule.
    project->SetAutoSave(true);
    project->SetModified(true);
    EXPECT_TRUE(project->Modified());
    EXPECT_TRUE(std::filesystem::exists(Path("_history/~1~plant.orv")));
    ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    project->SetModified(true);
    EXPECT_FALSE(project->Modified());
    EXPECT_EQ(journal.size(), 1u);
    EXPECT_NE(ReadBytes(file), "[Server]\r\nWriteWithZ=0\r\n");
}

TEST_F(ProjectFileTest, HistoryCopiesOnlyForAModifiedProject) {
    const std::string file = Path("plant.orv");
    project->SetWriteWithZ(false);
    ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    ASSERT_TRUE(project->Save(file));  // no file yet: nothing to copy
    EXPECT_FALSE(std::filesystem::exists(Path("_history")));  // History off
    project->SetHistory(true);
    EXPECT_TRUE(std::filesystem::is_directory(Path("_history")));

    std::vector<std::string> versions{ReadBytes(file)};
    for (int i = 0; i < 3; ++i) {
        project->SetMaxLogCount(400 + i);
        project->SetModified(true);
        ASSERT_TRUE(project->Save(""));
        versions.push_back(ReadBytes(file));
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ReadBytes(Path("_history/~" + std::to_string(i) + "~plant.orv")), versions[i]);
    }
    ASSERT_TRUE(project->Save(""));  // not modified: no copy
    EXPECT_EQ(FolderEntries("_history"), 3u);

    std::filesystem::remove(Path("_history/~0~plant.orv"));
    project->SetModified(true);
    ASSERT_TRUE(project->Save(""));
    EXPECT_EQ(ReadBytes(Path("_history/~0~plant.orv")), versions[3]);

    // A folder-only name saves under the current name.
    project->SetModified(true);
    ASSERT_TRUE(project->Save(folder_.string() + "/"));
    EXPECT_EQ(project->FileName(), file);
}

TEST_F(ProjectFileTest, HistoryFolderThatCannotBeMadeStopsTheSave) {
    std::filesystem::create_directory(Path("sub"));
    const std::string file = Path("sub/plant.orv");
    WriteBytes(file, "[Server]\r\n");
    WriteBytes(Path("sub/_history"), "a file where the folder should be");
    ASSERT_TRUE(project->Load(file));
    ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    try {
        project->SetHistory(true);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Ошибка создания каталога " + Path("sub/_history"));
    }
    project->SetModified(true);
    EXPECT_THROW(project->Save(""), Error);
    EXPECT_EQ(ReadBytes(file), "[Server]\r\n");
    EXPECT_TRUE(project->Modified());
    EXPECT_TRUE(journal.empty());
}

TEST_F(ProjectFileTest, SaveFailingHalfWayLeavesThePreviousFileByteIdentical) {
    const std::string file = Path("plant.orv");
    for (int i = 0; i < 50; ++i) AddObject("\\\\G", "object " + std::to_string(i), {.id = ""});
    ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    project->SetWriteWithZ(false);
    ASSERT_TRUE(project->Save(file));
    const std::string before = ReadBytes(file);
    journal.clear();

    for (bool compressed : {false, true}) {
        project->SetWriteWithZ(compressed);
        AddObject("\\\\G", std::string("new ") + (compressed ? "z" : "p"));
        project->SetModified(true);
        files.FailWritesAfter(before.size() / (compressed ? 8 : 2));
        EXPECT_THROW(project->Save(""), Error);
        files.Heal();
        EXPECT_EQ(ReadBytes(file), before);
        EXPECT_TRUE(project->Modified());
        EXPECT_TRUE(journal.empty());
        EXPECT_EQ(FolderEntries(), 2u);  // keys and the file
    }
    // A read-only target folder fails the same way.
    files.FailRename(EACCES);
    EXPECT_THROW(project->Save(""), Error);
    files.Heal();
    EXPECT_EQ(ReadBytes(file), before);
    ASSERT_TRUE(project->Save(""));
    EXPECT_NE(ReadBytes(file), before);
}

}  // namespace
}  // namespace orvalis

namespace orvalis {
namespace {

TEST_F(ProjectFileTest, CountersComeFromTheStatisticsFileWhileObjectsAreRead) {
    const std::string today = DateToStr(Today());
    WriteBytes(Path("Traffics.dat"), Utf8ToCp1251("[\\\\Цех\\Насос]\r\nCount=2\r\n"
                                                  "Value[0]=01.01.2000,9,9,9,9\r\n"
                                                  "Value[1]=" + today + ",1,2,3,4294967295\r\n"));
    const std::string file = Path("plant.orv");
    WriteBytes(file, Utf8ToCp1251("[OBJECT(0)]\r\nPath=\\\\Цех\r\nName=Насос\r\n"
                                  "[OBJECT(1)]\r\nPath=\\\\Цех\r\nName=Другой\r\n"
                                  "[Server]\r\nTrafficEnabled=1\r\n"));
    ASSERT_TRUE(project->Load(file));
    ASSERT_EQ(ObjectRegistry->Count(), 2);
    const TTreeNodeData* pump = ObjectRegistry->Item(0);
    EXPECT_EQ(pump->Traffic.IntRx(), 1u);
    EXPECT_EQ(pump->Traffic.IntTx(), 2u);
    EXPECT_EQ(pump->Traffic.ExtRx(), 3u);
    EXPECT_EQ(pump->Traffic.ExtTx(), 4294967295u);
    EXPECT_EQ(ObjectRegistry->Item(1)->Traffic.IntRx(), 0u);
}

TEST_F(ProjectFileTest, SealingFailureFailsTheSaveAndNeverWritesTheClearText) {
    WriteBytes(Path("not-a-folder"), "x");
    project = MakeProject(Path("not-a-folder/keys"));
    const std::string file = Path("plant.orv");
    WriteBytes(file, "[Server]\r\nWriteWithZ=0\r\n");
    ASSERT_TRUE(project->Load(file));
    ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    project->SetDefaultPassFlag(true);
    project->SetDefaultPass("запомни");
    project->SetModified(true);
    EXPECT_THROW(project->Save(""), Error);
    EXPECT_EQ(ReadBytes(file), "[Server]\r\nWriteWithZ=0\r\n");
    EXPECT_TRUE(project->Modified());
    // Not remembering the password lets the project be saved.
    project->SetDefaultPassFlag(false);
    EXPECT_TRUE(project->Save(""));
    EXPECT_EQ(ReadBytes(file).find("DefaultPass="), std::string::npos);
}

// The first line where two long snapshots differ, shortened; empty when
// they are the same.
std::string FirstDifference(const std::string& a, const std::string& b) {
    if (a == b) return {};
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const std::size_t from = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
    return "at " + std::to_string(at) + ": [" + a.substr(from, 120) + "] vs [" + b.substr(from, 120) + "]" +
           " lengths " + std::to_string(a.size()) + "/" + std::to_string(b.size());
}

// Every value the program writes comes back whole: port lists far longer
// than the 2047 characters of the old reading rule, long comments, names,
// numbers and group names, plain and compressed.
TEST_F(ProjectFileTest, LongValuesComeBackWholeThroughSaveAndLoad) {
    std::string scattered, unknown;
    for (int i = 0; i < 1000; ++i) scattered += (i ? "," : "") + std::to_string(2000 + 3 * i);
    for (int i = 0; i < 400; ++i) unknown += (i ? "," : "") + std::to_string(10000 + 2 * i);
    std::string comment, name, phone, group;
    for (int i = 0; i < 1000; ++i) comment += i % 50 == 49 ? "\r\n" : "Ком";
    for (int i = 0; i < 2100; ++i) name += "Я";
    for (int i = 0; i < 3000; ++i) phone += static_cast<char>('0' + i % 10);
    for (int i = 0; i < 2500; ++i) group += "г";
    struct Case {
        const char* what;
        std::function<void()> build;
    };
    const Case cases[] = {
        {"port lists", [&] {
             std::lock_guard<std::mutex> lock(PortListLock());
             ExternalPorts->SetAsText(scattered);
             UnknownObjectsPortList->SetAsText(unknown);
             FreePorts->RemoveLists({ExternalPorts, UnknownObjectsPortList});
         }},
        {"comment", [&] { AddObject("\\\\Район", "Насос", {.port = 2001})->SetComment(comment); }},
        {"name", [&] { AddObject("\\\\Район", name, {.port = 2002}); }},
        {"numbers", [&] { AddObject("\\\\Район", "Бак", {.phone1 = phone, .phone2 = phone + "9"}); }},
        {"group", [&] { AddObject("\\\\" + group + "\\" + group, "Вложенный"); }},
        {"unknown object path", [&] { project->SetUnknownObjectPath("\\\\" + group + "\\"); }},
    };
    for (bool compressed : {false, true}) {
        TearDown();
        SetUp();
        ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (compressed ? " compressed" : " plain"));
            c.build();
            project->SetWriteWithZ(compressed);
            project->SetModified(true);
            const std::string file = Path("long.orv");
            ASSERT_TRUE(project->Save(file));
            const std::string saved = Snapshot();
            ASSERT_TRUE(project->Load(file));
            EXPECT_EQ(FirstDifference(Snapshot(), saved), "");
            ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
        }
        std::lock_guard<std::mutex> lock(PortListLock());
        EXPECT_EQ(ExternalPorts->Count(), 1000);
        EXPECT_EQ(ExternalPorts->AsText(), scattered);
        EXPECT_EQ(UnknownObjectsPortList->Count(), 400);
        EXPECT_EQ(FreePorts->IndexOf(2000 + 3 * 999), -1);
    }
    EXPECT_EQ(ObjectRegistry->FindByPort(2002)->Name(), name);
}

// A list written by hand, longer than the old reading rule took: every
// port of it is read, and none is made up from a cut item.
// A text of many ranges that cover each other (a few hundred bytes) holds
// each port once: it costs what the ports that exist cost.
TEST_F(ProjectFileTest, AThousandWidestRangesHoldEachPortOnce) {
    std::string list;
    for (int i = 0; i < 1000; ++i) list += i == 0 ? "1..65534" : ",1..65534";
    const std::string file = Path("ranges.orv");
    WriteBytes(file, "[Server]\r\n[ExternalPorts]\r\nValue=65535," + list + "\r\n[UnknownObjectsPortList]\r\nValue=" +
                         list + ",7..1\r\n");
    ASSERT_TRUE(project->Load(file));
    {
        std::lock_guard<std::mutex> lock(PortListLock());
        EXPECT_EQ(ExternalPorts->Count(), 65535);
        EXPECT_EQ(ExternalPorts->GetItem(0), 65535);
        EXPECT_EQ(ExternalPorts->GetItem(1), 1);
        EXPECT_EQ(ExternalPorts->AsText(), "65535,1...65534");
        EXPECT_EQ(UnknownObjectsPortList->Count(), 65534);
        EXPECT_EQ(UnknownObjectsPortList->AsText(), "1...65534");
        EXPECT_EQ(FreePorts->Count(), 0);
    }
    // Saved, the lists are written with each port once and load back alike.
    ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    ASSERT_TRUE(project->Save(file));
    ASSERT_TRUE(project->Load(file));
    std::lock_guard<std::mutex> lock(PortListLock());
    EXPECT_EQ(ExternalPorts->AsText(), "65535,1...65534");
    EXPECT_EQ(UnknownObjectsPortList->Count(), 65534);
}

// A stop asked for while a project loads: the load gives way at its next
// object, and ends as a failed load does (nothing kept and no file name, so
// that nothing half read can be saved over the file), naming the file to
// open again. Both layouts.
TEST_F(ProjectFileTest, ALoadGivesWayToAStopAtItsNextObject) {
    for (bool older : {false, true}) {
        SCOPED_TRACE(older ? "older layout" : "object sections");
        std::string text = older ? "[Server]\r\n[TREE]\r\n" : "[Server]\r\n";
        for (int k = 0; k < 4; ++k) {
            const std::string n = std::to_string(k);
            // Each port is refused with a journal line: the first one asks the stop.
            text += older ? "OBJECT[" + n + "].Path=\\\\A\r\nOBJECT[" + n + "].Name=O" + n + "\r\nOBJECT[" + n +
                                "].Port=x\r\n"
                          : "[OBJECT(" + n + ")]\r\nPath=\\\\A\r\nName=O" + n + "\r\nPort=x\r\n";
        }
        const std::string file = Path("stopped.orv");
        WriteBytes(file, text);
        journal.clear();
        project->OnLog = [this](const std::string& line) {
            journal.push_back(line);
            NoteStopRequest();
        };
        bool stopped = false;
        try {
            project->Load(file);
        } catch (const LoadStopped& e) {
            stopped = true;
            EXPECT_STREQ(e.what(), "Чтение проекта прервано: программа завершает работу");
        }
        EXPECT_TRUE(stopped);
        EXPECT_EQ(journal.size(), 1u);  // the next object was not read
        EXPECT_EQ(ObjectRegistry->Count(), 0);
        EXPECT_EQ(project->FileName(), "");
        EXPECT_FALSE(project->Modified());
        EXPECT_EQ(project->StoppedLoad(), file);

        // Asked before the load, the stop leaves the file unread.
        project->OnLog = [this](const std::string& line) { journal.push_back(line); };
        journal.clear();
        EXPECT_THROW(project->Load(file), LoadStopped);
        EXPECT_TRUE(journal.empty());
        EXPECT_EQ(project->StoppedLoad(), file);

        // Without a stop the file loads whole, and nothing is left to open again.
        ClearStopRequest();
        ASSERT_TRUE(project->Load(file));
        EXPECT_EQ(ObjectRegistry->Count(), 4);
        EXPECT_EQ(journal.size(), 4u);
        EXPECT_EQ(project->StoppedLoad(), "");
        EXPECT_EQ(project->FileName(), file);
    }
}

TEST_F(ProjectFileTest, AHandWrittenLongPortListIsReadWhole) {
    std::string list;
    std::vector<std::int32_t> expected;
    for (int i = 0; i < 600; ++i) {
        list += (i ? ", " : "") + std::to_string(20000 + 7 * i);
        expected.push_back(20000 + 7 * i);
    }
    ASSERT_GT(list.size(), 3500u);
    const std::string file = Path("hand.orv");
    WriteBytes(file, "[Server]\r\n[ExternalPorts]\r\nValue=" + list + "\r\n");
    ASSERT_TRUE(project->Load(file));
    std::lock_guard<std::mutex> lock(PortListLock());
    EXPECT_EQ(ExternalPorts->Items(), expected);
}

// A port that an object of the file already holds, or one outside
// 1...65535, is not given to a second object: it is left without a port,
// with a journal line, and letting an object go never frees a port that
// another one holds. The older layout is read the same way.
TEST_F(ProjectFileTest, AFilesPortIsHeldByOneObjectOnly) {
    const std::string current =
        "[OBJECT(0)]\r\nPath=\\\\A\r\nName=First\r\nPort=2000\r\n"
        "[OBJECT(1)]\r\nPath=\\\\A\r\nName=Second\r\nPort=2000\r\n"
        "[OBJECT(2)]\r\nPath=\\\\A\r\nName=Far\r\nPort=70000\r\n"
        "[OBJECT(3)]\r\nPath=\\\\A\r\nName=Below\r\nPort=-5\r\n"
        "[OBJECT(4)]\r\nPath=\\\\A\r\nName=Own\r\nPort=2001\r\n"
        "[Server]\r\n";
    const std::string older =
        "[TREE]\r\nOBJECT[0].Path=\\\\A\r\nOBJECT[0].Name=First\r\nOBJECT[0].Port=2000\r\n"
        "OBJECT[1].Path=\\\\A\r\nOBJECT[1].Name=Second\r\nOBJECT[1].Port=2000\r\n"
        "OBJECT[2].Path=\\\\A\r\nOBJECT[2].Name=Far\r\nOBJECT[2].Port=70000\r\n"
        "OBJECT[3].Path=\\\\A\r\nOBJECT[3].Name=Below\r\nOBJECT[3].Port=-5\r\n"
        "OBJECT[4].Path=\\\\A\r\nOBJECT[4].Name=Own\r\nOBJECT[4].Port=2001\r\n"
        "[Server]\r\n";
    for (const std::string& text : {current, older}) {
        SCOPED_TRACE(text.substr(0, 6));
        journal.clear();
        const std::string file = Path("ports.orv");
        WriteBytes(file, text);
        ASSERT_TRUE(project->Load(file));
        std::vector<std::string> ports;
        for (const TTreeNodeData* object : ObjectRegistry->Items()) {
            ports.push_back(object->Name() + "=" + std::to_string(object->Port()));
        }
        EXPECT_EQ(ports, (std::vector<std::string>{"First=2000", "Second=0", "Far=0", "Below=0", "Own=2001"}));
        EXPECT_EQ(journal, (std::vector<std::string>{
                               "Порт 2000 объекта \"\\\\A\\Second\" уже занят объектом \"\\\\A\\First\": объект оставлен без порта",
                               "Порт 70000 объекта \"\\\\A\\Far\" вне области допустимых значений [1...65535]: объект оставлен без порта",
                               "Порт -5 объекта \"\\\\A\\Below\" вне области допустимых значений [1...65535]: объект оставлен без порта",
                           }));
        const auto is_free = [](std::int32_t port) {
            std::lock_guard<std::mutex> lock(PortListLock());
            return FreePorts->IndexOf(port) >= 0;
        };
        EXPECT_FALSE(is_free(2000));
        EXPECT_FALSE(is_free(2001));
        // Letting the second object go leaves the first one's port taken.
        TTreeNodeData* second = ObjectRegistry->Item(1);
        {
            std::lock_guard<std::recursive_mutex> guard(RegistryLock());
            second->GroupNode()->Data()->Remove(second);
            ObjectRegistry->Remove(second);
        }
        EXPECT_FALSE(is_free(2000));
        TTreeNodeData* first = ObjectRegistry->Item(0);
        {
            std::lock_guard<std::recursive_mutex> guard(RegistryLock());
            first->GroupNode()->Data()->Remove(first);
            ObjectRegistry->Remove(first);
        }
        EXPECT_TRUE(is_free(2000));
    }
}

// Every Port value that leaves an object without a port has its journal
// line, in both layouts; no key and 0 (what a save writes for an object
// without a port) are no port, and need none.
TEST_F(ProjectFileTest, EveryPortThatLeavesAnObjectWithoutAPortHasItsJournalLine) {
    struct Case {
        const char* value;  // nullptr: no Port key
        std::int32_t port;
        const char* line;   // empty: none
    };
    const Case cases[] = {
        {"4294969296", 0,
         "Порт 4294969296 объекта \"\\\\A\\X\" вне области допустимых значений [1...65535]: объект оставлен без порта"},
        {"2002abc", 0,
         "Порт \"2002abc\" объекта \"\\\\A\\X\" не является допустимым целым числом: объект оставлен без порта"},
        {"-5", 0, "Порт -5 объекта \"\\\\A\\X\" вне области допустимых значений [1...65535]: объект оставлен без порта"},
        {"-4294969296", 0,
         "Порт -4294969296 объекта \"\\\\A\\X\" вне области допустимых значений [1...65535]: объект оставлен без порта"},
        {"0x1FFFFFFFF", 0,
         "Порт 0x1FFFFFFFF объекта \"\\\\A\\X\" вне области допустимых значений [1...65535]: объект оставлен без порта"},
        {"", 0, "Порт \"\" объекта \"\\\\A\\X\" не является допустимым целым числом: объект оставлен без порта"},
        {"abc", 0, "Порт \"abc\" объекта \"\\\\A\\X\" не является допустимым целым числом: объект оставлен без порта"},
        {"2000", 0,
         "Порт 2000 объекта \"\\\\A\\X\" уже занят объектом \"\\\\A\\First\": объект оставлен без порта"},
        {"65536", 0, "Порт 65536 объекта \"\\\\A\\X\" вне области допустимых значений [1...65535]: объект оставлен без порта"},
        {"70000", 0, "Порт 70000 объекта \"\\\\A\\X\" вне области допустимых значений [1...65535]: объект оставлен без порта"},
        // A long value is shown by its first 40 characters.
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0,
         "Порт \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" объекта \"\\\\A\\X\" не является допустимым целым числом: объект оставлен без порта"},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", 0,
         "Порт \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa…\" объекта \"\\\\A\\X\" не является допустимым целым числом: объект оставлен без порта"},
        {"999999999999999999999999999999999999999999", 0,
         "Порт 9999999999999999999999999999999999999999… объекта \"\\\\A\\X\" вне области допустимых значений [1...65535]: объект оставлен без порта"},
        {"0", 0, ""},
        {nullptr, 0, ""},
        {"65535", 65535, ""},
        {"1", 1, ""},
        {" 2002 ", 2002, ""},
        {"0x7D1", 2001, ""},
    };
    for (const Case& c : cases) {
        for (bool older : {false, true}) {
            SCOPED_TRACE(std::string(c.value != nullptr ? c.value : "(no key)") + (older ? ", older layout" : ""));
            std::string text;
            if (older) {
                text = "[TREE]\r\nOBJECT[0].Path=\\\\A\r\nOBJECT[0].Name=First\r\nOBJECT[0].Port=2000\r\n"
                       "OBJECT[1].Path=\\\\A\r\nOBJECT[1].Name=X\r\n";
                if (c.value != nullptr) text += std::string("OBJECT[1].Port=") + c.value + "\r\n";
            } else {
                text = "[OBJECT(0)]\r\nPath=\\\\A\r\nName=First\r\nPort=2000\r\n[OBJECT(1)]\r\nPath=\\\\A\r\nName=X\r\n";
                if (c.value != nullptr) text += std::string("Port=") + c.value + "\r\n";
            }
            text += "[Server]\r\n";
            journal.clear();
            const std::string file = Path("port.orv");
            WriteBytes(file, text);
            ASSERT_TRUE(project->Load(file));
            ASSERT_EQ(ObjectRegistry->Count(), 2);
            EXPECT_EQ(ObjectRegistry->Item(1)->Name(), "X");
            EXPECT_EQ(ObjectRegistry->Item(1)->Port(), c.port);
            EXPECT_EQ(journal, std::string(c.line).empty() ? std::vector<std::string>{}
                                                           : std::vector<std::string>{c.line});
        }
    }
}

// A line about a port shows at most 1024 characters of an object's full
// name, as the journal shows it: a file may name objects with millions.
TEST_F(ProjectFileTest, APortLineShowsALongNameAsTheJournalDoes) {
    const std::string first(3000, 'f'), second(3000, 's');
    const std::string file = Path("names.orv");
    WriteBytes(file, "[OBJECT(0)]\r\nPath=\\A\r\nName=" + first + "\r\nPort=2000\r\n[OBJECT(1)]\r\nPath=\\A\r\nName=" +
                         second + "\r\nPort=2000\r\n[Server]\r\n");
    journal.clear();
    ASSERT_TRUE(project->Load(file));
    EXPECT_EQ(journal, std::vector<std::string>{"Порт 2000 объекта \"\\\\A\\" + std::string(1020, 's') +
                                                "…\" уже занят объектом \"\\\\A\\" + std::string(1020, 'f') +
                                                "…\": объект оставлен без порта"});
}

// The counts of a port's holders belong to the port lists: they go and come
// back with them, and a load starts them anew with the free ports, from the
// objects that still hold ports.
TEST_F(ProjectFileTest, PortHoldCountsLiveAndDieWithThePortLists) {
    const auto is_free = [](std::int32_t port) {
        std::lock_guard<std::mutex> lock(PortListLock());
        return FreePorts->IndexOf(port) >= 0;
    };
    const std::string file = Path("one.orv");
    WriteBytes(file, "[OBJECT(0)]\r\nPath=\\\\A\r\nName=One\r\nPort=2000\r\n[Server]\r\n");

    // An object made while no registry takes it (as before the registry
    // exists at start) holds 2000 through the end of the program-wide
    // objects and their making anew.
    TTreeNodeDataList* registry = std::exchange(ObjectRegistry, nullptr);
    auto outlived = std::make_unique<TTreeNodeData>();
    ObjectRegistry = registry;
    outlived->SetPort(2000);
    tree.Clear();
    project.reset();
    FreeEngineObjects();
    CreateEngineObjects();
    project = MakeProject(Path("keys"));

    // The new lists count the loaded object alone: letting it go frees 2000.
    ASSERT_TRUE(project->Load(file));
    TTreeNodeData* one = ObjectRegistry->Item(0);
    ASSERT_EQ(one->Port(), 2000);
    EXPECT_FALSE(is_free(2000));
    {
        std::lock_guard<std::recursive_mutex> guard(RegistryLock());
        one->GroupNode()->Data()->Remove(one);
        ObjectRegistry->Remove(one);
    }
    EXPECT_TRUE(is_free(2000));
    outlived.reset();

    // An object outside every group outlives a load: its port stays taken
    // after the free ports start anew, and stays counted.
    auto* kept = new TTreeNodeData();  // the registry owns it
    kept->SetPort(3000);
    WriteBytes(file, "[OBJECT(0)]\r\nPath=\\\\A\r\nName=One\r\nPort=0\r\n[Server]\r\n");
    ASSERT_TRUE(project->Load(file));
    EXPECT_EQ(ObjectRegistry->IndexOf(kept), 0);
    EXPECT_FALSE(is_free(3000));
    {
        std::lock_guard<std::mutex> lock(PortListLock());
        EXPECT_EQ(PortHolds->Count(3000), 1);
    }
    kept->SetPort(0);
    EXPECT_TRUE(is_free(3000));
}

// A group path as deep as a load accepts loads, saves and loads back the same.
TEST_F(ProjectFileTest, TheDeepestGroupPathAcceptedLoadsSavesAndLoadsBack) {
    const std::string path = NestedPath(1000);
    const std::string file = Path("deep.orv");
    WriteBytes(file, "[OBJECT(0)]\r\nPath=" + path + "\r\nName=deep\r\nPort=2000\r\n"
                     "[OBJECT(1)]\r\nPath=\\\\L0\r\nName=shallow\r\n[Server]\r\nWriteWithZ=0\r\n");
    ASSERT_TRUE(project->Load(file));
    ASSERT_EQ(ObjectRegistry->Count(), 2);
    EXPECT_EQ(ObjectRegistry->Item(0)->GetPath(), path);
    EXPECT_EQ(ObjectRegistry->Item(0)->GetFullName(), path + "\\deep");
    EXPECT_EQ(tree.GroupPaths().size(), 1000u);
    const std::string loaded = Snapshot();
    ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    project->SetModified(true);
    ASSERT_TRUE(project->Save(file));
    EXPECT_NE(ReadBytes(file).find("Path=" + path + "\r\n"), std::string::npos);
    ASSERT_TRUE(project->Load(file));
    EXPECT_EQ(Snapshot(), loaded);
}

// The group for unknown communicators keeps the depth bound of every group:
// a file with a deeper one is refused whole (nothing built), one at the bound
// loads, and a save never writes a deeper one.
TEST_F(ProjectFileTest, AnUnknownObjectGroupPastTheDepthBoundIsRefusedWhole) {
    const std::string refusal =
        "Название группы объектов для неизвестных коммуникаторов: Группы вложены слишком глубоко: уровней "
        "вложенности 1001, допускается не более 1000";
    const std::string file = Path("unknown.orv");
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        const std::string text = "[OBJECT(0)]\r\nPath=\\\\A\r\nName=kept\r\n[Server]\r\nUnknownObjectPath=" +
                                 NestedPath(1001) + "\r\n";
        WriteBytes(file, compressed ? ZlibCompress(text) : text);
        try {
            project->Load(file);
            ADD_FAILURE() << "loaded";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "Файл проекта \"" + file + "\" не прочитан. " + refusal);
        }
        EXPECT_EQ(ObjectRegistry->Count(), 0);
        EXPECT_TRUE(tree.GroupPaths().empty());
        EXPECT_NE(project->UnknownObjectPath(), NestedPath(1001));
    }

    WriteBytes(file, "[Server]\r\nWriteWithZ=0\r\nUnknownObjectPath=" + NestedPath(1000) + "\r\n");
    ASSERT_TRUE(project->Load(file));
    EXPECT_EQ(project->UnknownObjectPath(), NestedPath(1000));
    const std::string bytes = ReadBytes(file);
    ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    project->SetUnknownObjectPath(NestedPath(1001));
    project->SetModified(true);
    EXPECT_EQ(test::ErrorOf([&] { project->Save(file); }), refusal);
    EXPECT_EQ(ReadBytes(file), bytes);
    EXPECT_TRUE(project->Modified());
}

// A save under a new name that fails keeps the project's name and file: the
// next save goes to the file it had, and no file of the new name appears.
TEST_F(ProjectFileTest, ARefusedSaveUnderANewNameKeepsTheNameAndTheFile) {
    AddObject("\\\\A", "a1");
    const std::string file = Path("plant.orv");
    ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    project->SetModified(true);
    ASSERT_TRUE(project->Save(file));
    const std::string bytes = ReadBytes(file);
    struct Case {
        const char* what;
        std::string target;
        std::function<void()> spoil, mend;
    };
    const Case cases[] = {
        {"a folder that does not exist", Path("missing/other.orv"), [] {}, [] {}},
        {"a project a load would refuse", Path("other.orv"),
         [&] { project->SetUnknownObjectPath(NestedPath(1001)); },
         [&] { project->SetUnknownObjectPath(DefaultUnknownObjectPath); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        project->SetModified(true);
        EXPECT_THROW(project->Save(c.target), Error);
        EXPECT_EQ(project->FileName(), file);
        EXPECT_EQ(tree.Root()->text, "plant.orv");
        EXPECT_FALSE(std::filesystem::exists(c.target));
        EXPECT_EQ(ReadBytes(file), bytes);
        EXPECT_TRUE(project->Modified());
        c.mend();
    }
    AddObject("\\\\A", "a2");
    ASSERT_TRUE(project->Save(""));
    EXPECT_NE(ReadBytes(file), bytes);
    EXPECT_EQ(project->FileName(), file);
}

// A project saved through a symbolic link replaces the file the link points
// to, and the link stays; so does the statistics file beside it.
TEST_F(ProjectFileTest, SavingThroughASymbolicLinkKeepsTheLink) {
    std::filesystem::create_directories(folder_ / "real");
    const std::string target = Path("real/plant.orv");
    const std::string link = Path("plant.orv");
    WriteBytes(target, "[Server]\r\n");
    std::filesystem::create_symlink("real/plant.orv", link);
    WriteBytes(Path("real/Traffics.dat"), "");
    std::filesystem::create_symlink("real/Traffics.dat", Path("Traffics.dat"));
    ASSERT_TRUE(project->Load(link));
    project->SetTrafficEnabled(true);
    TTreeNodeData* pump = AddObject("\\\\A", "Pump", {.port = 2000});
    ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    for (bool compressed : {false, true}) {
        project->SetWriteWithZ(compressed);
        project->SetModified(true);
        ASSERT_TRUE(project->Save(""));
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        ASSERT_TRUE(project->Load(target));
        EXPECT_EQ(ObjectRegistry->Count(), 1);
        ASSERT_TRUE(project->Load(link));
        ASSERT_TRUE(project->CheckAdminPassword(DefaultPassword()));
    }
    pump = ObjectRegistry->Item(0);
    pump->Traffic.Add(tdInternalIn, 5);
    TrafficTimerTick();
    EXPECT_TRUE(std::filesystem::is_symlink(Path("Traffics.dat")));
    EXPECT_EQ(ReadBytes(Path("real/Traffics.dat")),
              "[\\\\A\\Pump]\r\nCount=1\r\nValue[0]=" + DateToStr(Today()) + ",5,0,0,0\r\n");
}

}  // namespace
}  // namespace orvalis
