// Registry values: the store that stands in for the registry, and the
// installer's writes into it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "installer_fixture.h"
#include "platform/testing/faulty_file_system.h"

namespace tarvos::test {
namespace {

using Root = orvalis::RegistryStore::Root;
using Type = orvalis::RegistryStore::Type;

// Pins the number texts ParseDword accepts. A sign comes before the hexadecimal prefix and
// negative numbers wrap into 32 bits, so "-$10" is 2^32 - 16, or 0xFFFFFFF0. What is not wholly a
// number gives no value rather than zero or a partial result: "12a", a leading space, a lone sign
// or a lone prefix.
TEST(RegistryDataTest, DwordTextsAsTheSetupWritesThem) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    // The upper limit depends on the notation. Decimal stops at the signed maximum, so 2147483648
    // is refused, while hexadecimal may fill all 32 bits, so $FFFFFFFF passes and $100000000 does
    // not.
    const Case cases[] = {
        {"16", 16u},
        {"$10", 16u},
        {"0x10", 16u},
        {"0XfF", 255u},
        {"+7", 7u},
        {"-1", 0xFFFFFFFFu},
        {"-$10", 0xFFFFFFF0u},
        {"2147483647", 0x7FFFFFFFu},
        {"-2147483648", 0x80000000u},
        {"$FFFFFFFF", 0xFFFFFFFFu},
        {"2147483648", std::nullopt},
        {"$100000000", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"12a", std::nullopt},
        {" 5", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseDword(c.text), c.value) << '"' << c.text << '"';
    }
    // Spaces and dots each become one underscore, while the Cyrillic letters, two bytes each in
    // UTF-8, must come through whole.
    EXPECT_EQ(UninstallKeyName("My App 1.0"), "My_App_1_0");
    EXPECT_EQ(UninstallKeyName("Демо.Про"), "Демо_Про");
}

// The order of the fields matters: store_ is built from root_ and files_, so both must be declared
// before it.
class RegistryStoreTest : public ::testing::Test {
protected:
    TempFolder root_;
    orvalis::FaultyFileSystem files_;
    // Only names the two folders. The fault test below counts on "user" not existing until
    // something is stored in it.
    orvalis::RegistryStore store_{root_ / "user", root_ / "system", files_};
};

// Writes one key under three spellings and expects a single section in the file, with the spelling
// that came first. The file is compared byte for byte, so a change to the format or to the order
// of values shows here.
TEST_F(RegistryStoreTest, KeepsTypedValuesOneFilePerRoot) {
    orvalis::RegistryStore::Value text;
    // Holds both characters that need escaping in the file, a backslash and double quotes, beside
    // letters outside ASCII.
    text.text = "C:\\путь \"quoted\"";
    orvalis::RegistryStore::Value dword;
    dword.type = Type::Dword;
    // The top bit is set, so a number passed through a signed type on the way would show up.
    dword.dword = 0x80000001u;
    orvalis::RegistryStore::Value binary;
    binary.type = Type::Binary;
    // The zero byte in the middle would cut the data short if it were ever handled as a C string.
    binary.bytes = {0x41, 0x00, 0xFF};
    ASSERT_TRUE(store_.SetValue(Root::CurrentUser, "Software\\Maker\\App", "", text));
    ASSERT_TRUE(store_.SetValue(Root::CurrentUser, "software\\MAKER\\app", "Count", dword));
    // Leading, doubled and trailing backslashes make empty parts of the path, which are dropped,
    // so this is still Software\Maker\App.
    ASSERT_TRUE(store_.SetValue(Root::CurrentUser, "\\Software\\\\Maker\\App\\", "Raw", binary));
    ASSERT_TRUE(store_.SetValue(Root::ClassesRoot, ".demo", "", text));

    // Each parent key gets a section of its own even without values, "@" stands for the value with
    // the empty name, and a dword is always eight hexadecimal digits.
    EXPECT_EQ(ReadBytes(root_ / "user/HKEY_CURRENT_USER.reg"),
              "[Software]\n\n[Software\\Maker]\n\n[Software\\Maker\\App]\n"
              "@=\"C:\\\\путь \\\"quoted\\\"\"\n\"Count\"=dword:80000001\n\"Raw\"=hex:41,00,ff\n");
    EXPECT_TRUE(fs::exists(root_ / "system/HKEY_CLASSES_ROOT.reg"));
    // A root nobody has written to has no file.
    EXPECT_FALSE(fs::exists(root_ / "system/HKEY_LOCAL_MACHINE.reg"));

    // Read back, names in any case; a value set again is replaced in place.
    EXPECT_EQ(store_.GetValue(Root::CurrentUser, "SOFTWARE\\maker\\App", "")->text, text.text);
    EXPECT_EQ(store_.GetValue(Root::CurrentUser, "Software\\Maker\\App", "COUNT")->dword, 0x80000001u);
    EXPECT_EQ(store_.GetValue(Root::CurrentUser, "Software\\Maker\\App", "raw")->bytes, binary.bytes);
    dword.dword = 5;
    // Found as "Count" whatever the case, so the number changes but the name in the file keeps its
    // first spelling, as the search in the file below requires.
    ASSERT_TRUE(store_.SetValue(Root::CurrentUser, "Software\\Maker\\App", "count", dword));
    EXPECT_EQ(store_.GetValue(Root::CurrentUser, "Software\\Maker\\App", "Count")->dword, 5u);
    EXPECT_NE(ReadBytes(root_ / "user/HKEY_CURRENT_USER.reg").find("\"Count\"=dword:00000005\n"), std::string::npos);
    // A missing value and a root without a file both give an empty result, not an error.
    EXPECT_FALSE(store_.GetValue(Root::CurrentUser, "Software\\Maker\\App", "Missing"));
    EXPECT_FALSE(store_.GetValue(Root::LocalMachine, "Software\\Maker\\App", ""));
    // No call made this key by itself: it came into being as a parent of Software\Maker\App.
    EXPECT_TRUE(store_.KeyExists(Root::CurrentUser, "software\\maker"));
}

// Every failed change must do three things: return false, leave the stored file as it was to the
// byte, and leave no half-written file behind.
TEST_F(RegistryStoreTest, AStoreThatCannotBeWrittenChangesNothing) {
    // Puts a file in place first, so that there is something to damage and a size to take the
    // half-way point from.
    ASSERT_TRUE(store_.CreateKey(Root::LocalMachine, "Software"));
    const std::string before = ReadBytes(root_ / "system/HKEY_LOCAL_MACHINE.reg");
    orvalis::RegistryStore::Value value;
    value.text = "x";
    // A folder that may not be written to, a full disk half-way, a failed rename.
    const std::vector<std::function<void()>> faults = {
        [&] { files_.DenyWritesIn(root_ / "system"); },
        [&] { files_.FailWritesAfter(before.size() / 2); },
        [&] { files_.FailRename(); },
    };
    for (size_t n = 0; n < faults.size(); ++n) {
        SCOPED_TRACE("fault " + std::to_string(n));
        // Sets one fault, which has to last through both calls below, since each of them is
        // expected to fail.
        faults[n]();
        EXPECT_FALSE(store_.CreateKey(Root::LocalMachine, "Software\\New"));
        EXPECT_FALSE(store_.SetValue(Root::LocalMachine, "Software", "Name", value));
        // Ends the fault before the next one is set, so that each round tries a single fault.
        files_.Heal();
        EXPECT_EQ(ReadBytes(root_ / "system/HKEY_LOCAL_MACHINE.reg"), before);
        // Lists the whole folder with contents, so a temporary file left over would appear as a
        // second entry.
        EXPECT_EQ(Tree(root_ / "system"), (std::vector<std::string>{"HKEY_LOCAL_MACHINE.reg = " + before}))
            << "no file left beside it";
    }
    // A store in a folder not there yet may still not be made there.
    files_.DenyWritesIn(root_.path());
    // Nothing was stored for the current user so far, so the "user" folder itself would have to be
    // made first, inside the folder that now refuses writes.
    EXPECT_FALSE(store_.CreateKey(Root::CurrentUser, "Software"));
    EXPECT_FALSE(fs::exists(root_ / "user"));
}

// Real files that count the writes of each file, by the name written for.
class CountingWrites : public orvalis::FaultyFileSystem {
public:
    // Keyed by the path of the finished file, which is what the held test compares with.
    std::map<std::string, int> writes;

protected:
    int WriteAll(int fd, const std::string& path, const char* data, std::size_t size) override {
        // Counted before the write is tried, so a write that then fails is counted too. WrittenFor
        // turns the path being written into the path it is meant for; without it a temporary name
        // would be counted instead.
        ++writes[WrittenFor(path)];
        return FaultyFileSystem::WriteAll(fd, path, data, size);
    }
};

// Follows one store through Hold, Commit and Release. While held, changes stay in memory and the
// store's own reads see them; Commit writes the changed files and returns the roots it could not
// write; Release drops what was not committed. A second store on the same folders shows what has
// really reached the files.
TEST(RegistryStoreHeldTest, HeldTheStoreIsWrittenOnlyAtACommitOncePerChangedFileAndReadsSeeWhatIsHeld) {
    TempFolder root;
    CountingWrites files;
    orvalis::RegistryStore store(root / "user", root / "system", files);
    const std::string user = root / "user/HKEY_CURRENT_USER.reg";
    const std::string machine = root / "system/HKEY_LOCAL_MACHINE.reg";
    orvalis::RegistryStore::Value value;
    value.text = "before";
    ASSERT_TRUE(store.SetValue(Root::CurrentUser, "Software\\Old", "Kept", value));
    const std::string before = ReadBytes(user);
    // Forgets the write that prepared the file, so the counts below belong to the commit alone.
    files.writes.clear();

    store.Hold();
    // Many changes to one file make the saving visible: written one by one they would be 1000
    // writes.
    for (int n = 0; n < 1000; ++n) {
        value.text = "v" + std::to_string(n);
        ASSERT_TRUE(store.SetValue(Root::CurrentUser, "Software\\Many", "Name" + std::to_string(n), value));
    }
    value.text = "again";
    // Sets Name7 again under another spelling of both key and name. It must replace the held
    // value, not add a second one at the end.
    ASSERT_TRUE(store.SetValue(Root::CurrentUser, "software\\MANY", "name7", value));
    // Changes a second root, so that the commit has two files to write.
    ASSERT_TRUE(store.CreateKey(Root::LocalMachine, "Software\\Made"));
    EXPECT_EQ(ReadBytes(user), before) << "nothing reaches the file before a commit";
    EXPECT_FALSE(fs::exists(machine));
    EXPECT_EQ(store.GetValue(Root::CurrentUser, "Software\\Many", "NAME999")->text, "v999");
    EXPECT_EQ(store.GetValue(Root::CurrentUser, "Software\\Many", "Name7")->text, "again");
    EXPECT_TRUE(store.KeyExists(Root::LocalMachine, "software\\made"));

    // An empty list means that every changed file was written.
    EXPECT_EQ(store.Commit(), std::vector<Root>{});
    // The 1001 values set for the user end in one write, and so does the one key made for the
    // machine.
    EXPECT_EQ(files.writes, (std::map<std::string, int>{{user, 1}, {machine, 1}})) << "each changed file once";
    // What a reader that holds nothing finds: the first spelling, the value set again in its place.
    orvalis::RegistryStore reader(root / "user", root / "system", files);
    EXPECT_EQ(reader.GetValue(Root::CurrentUser, "Software\\Old", "Kept")->text, "before");
    EXPECT_EQ(reader.GetValue(Root::CurrentUser, "Software\\Many", "Name999")->text, "v999");
    // Kept as well for the failed commit further down, which must leave exactly this text in the
    // file.
    const std::string text = ReadBytes(user);
    EXPECT_NE(text.find("\"Name6\"=\"v6\"\n\"Name7\"=\"again\"\n\"Name8\"=\"v8\"\n"), std::string::npos);
    EXPECT_TRUE(reader.KeyExists(Root::LocalMachine, "Software\\Made"));
    files.writes.clear();
    // A commit does not end the hold, and it forgets what it has written, so a second one has
    // nothing to do.
    EXPECT_EQ(store.Commit(), std::vector<Root>{});
    EXPECT_EQ(files.writes, (std::map<std::string, int>{})) << "nothing changed since";

    // A commit that fails drops what it held for that file: the file is read again.
    value.text = "lost";
    ASSERT_TRUE(store.SetValue(Root::CurrentUser, "Software\\Old", "Kept", value));
    ASSERT_TRUE(store.SetValue(Root::LocalMachine, "Software\\Made", "Kept", value));
    // Only the user's folder refuses writes. The machine's file lies in the other folder, so one
    // commit both fails and succeeds, and only the failed root is returned.
    files.DenyWritesIn(root / "user");
    EXPECT_EQ(store.Commit(), std::vector<Root>{Root::CurrentUser});
    files.Heal();
    EXPECT_EQ(ReadBytes(user), text);
    // The held "lost" is gone although the store is still held. Keeping it would let the store
    // report a value that no file has.
    EXPECT_EQ(store.GetValue(Root::CurrentUser, "Software\\Old", "Kept")->text, "before");
    EXPECT_EQ(reader.GetValue(Root::LocalMachine, "Software\\Made", "Kept")->text, "lost") << "the other file is written";

    // Released, what was not committed is gone and every change goes to its file at once.
    ASSERT_TRUE(store.SetValue(Root::CurrentUser, "Software\\Old", "Kept", value));
    // The value set just above is still only held, so it is dropped here and the next read finds
    // the file's "before".
    store.Release();
    EXPECT_EQ(store.GetValue(Root::CurrentUser, "Software\\Old", "Kept")->text, "before");
    value.text = "now";
    ASSERT_TRUE(store.SetValue(Root::CurrentUser, "Software\\Old", "Kept", value));
    // Read without any commit in between. This reader saw "before" earlier, so it also shows that
    // a store that is not held looks at the file anew.
    EXPECT_EQ(reader.GetValue(Root::CurrentUser, "Software\\Old", "Kept")->text, "now");
}

// Two stores work on the same file, one held and one writing at once. A commit has to put its own
// changes into the file as it is by then; writing back the file as it was when the hold began
// would wipe out what the other store did meanwhile.
TEST(RegistryStoreHeldTest, ACommitKeepsWhatAnotherWriterPutInTheFileWhileItWasHeld) {
    TempFolder root;
    orvalis::FaultyFileSystem files;
    orvalis::RegistryStore held(root / "user", root / "system", files);
    orvalis::RegistryStore other(root / "user", root / "system", files);
    orvalis::RegistryStore::Value value;
    value.text = "theirs";
    ASSERT_TRUE(other.SetValue(Root::CurrentUser, "Software\\Theirs", "Kept", value));

    held.Hold();
    value.text = "ours";
    ASSERT_TRUE(held.SetValue(Root::CurrentUser, "Software\\Ours", "First", value));
    // A key without values is a change of its own and must survive the merge too.
    ASSERT_TRUE(held.CreateKey(Root::CurrentUser, "Software\\Ours\\Empty"));
    // Another writer, between two commits and between a change and its commit.
    value.text = "theirs, changed";
    ASSERT_TRUE(other.SetValue(Root::CurrentUser, "Software\\Theirs", "Kept", value));
    value.text = "theirs, new";
    ASSERT_TRUE(other.SetValue(Root::CurrentUser, "Software\\Theirs", "New", value));
    value.text = "theirs, shared";
    // Lands in the key the held store is changing as well. The merge therefore has to go value by
    // value, since taking the whole key from either side would lose First or Second.
    ASSERT_TRUE(other.SetValue(Root::CurrentUser, "Software\\Ours", "Second", value));
    ASSERT_EQ(held.Commit(), std::vector<Root>{});
    value.text = "theirs, later";
    ASSERT_TRUE(other.SetValue(Root::CurrentUser, "Software\\Theirs", "Later", value));
    value.text = "ours, again";
    // The first commit left the other store's Second in place because the held store had not set
    // it. Now it has, so the second commit replaces it.
    ASSERT_TRUE(held.SetValue(Root::CurrentUser, "Software\\Ours", "Second", value));
    ASSERT_EQ(held.Commit(), std::vector<Root>{});
    held.Release();

    orvalis::RegistryStore reader(root / "user", root / "system", files);
    // Gives a missing value a text of its own, so that a lost change shows as "(none)" in the
    // failed check instead of reading an empty optional.
    const auto text = [&](const char* key, const char* name) {
        const auto found = reader.GetValue(Root::CurrentUser, key, name);
        return found ? found->text : std::string("(none)");
    };
    EXPECT_EQ(text("Software\\Theirs", "Kept"), "theirs, changed");
    EXPECT_EQ(text("Software\\Theirs", "New"), "theirs, new");
    EXPECT_EQ(text("Software\\Theirs", "Later"), "theirs, later");
    EXPECT_EQ(text("Software\\Ours", "First"), "ours");
    EXPECT_EQ(text("Software\\Ours", "Second"), "ours, again") << "the later write wins";
    EXPECT_TRUE(reader.KeyExists(Root::CurrentUser, "Software\\Ours\\Empty"));
}

class RegistryWriteTest : public InstallerFixture {
protected:
    // The installer is given *setup_, so setup_ has to be declared before installer_. The file
    // system, launcher and registry come from the base class and exist by then.
    RegistryWriteTest() : setup_(LoadSetup()), installer_(*setup_, files_, launcher_, registry_) {
        // Set after the installer was built, and the first case below expects this folder, so the
        // installer must look at Dest when it writes and not keep an earlier copy.
        setup_->Dest = "/opt/Demo";
    }
    std::unique_ptr<TSetup> setup_;
    TInstaller installer_;
};

TEST_F(RegistryWriteTest, RootsTypesAndData) {
    struct Case {
        const char* root;
        std::int32_t type;
        const char* data;
        Root storedIn;
        // Empty where the write must leave no value, although the key is still made.
        std::optional<orvalis::RegistryStore::Value> stored;
    };
    // Sets no type, so it relies on a new Value being a string. Fields left alone in these three
    // helpers keep their defaults, and the checks below compare them too.
    auto Text = [](const char* text) {
        orvalis::RegistryStore::Value v;
        v.text = text;
        return v;
    };
    auto Dword = [](std::uint32_t n) {
        orvalis::RegistryStore::Value v;
        v.type = Type::Dword;
        v.dword = n;
        return v;
    };
    auto Binary = [](std::vector<std::uint8_t> bytes) {
        orvalis::RegistryStore::Value v;
        v.type = Type::Binary;
        v.bytes = std::move(bytes);
        return v;
    };
    // Root names match in any case, and a name that is not known, such as HKLM or an empty one,
    // falls back to the current user. Only the macro is replaced in a string, so the backslash
    // after /opt/Demo stays. Binary data is the text in code page 1251: "Яя" gives the two bytes
    // DF FF, not its four bytes of UTF-8.
    const Case cases[] = {
        {"HKEY_LOCAL_MACHINE", 0, "%Dest%\\bin", Root::LocalMachine, Text("/opt/Demo\\bin")},
        {"hkey_local_machine", 0, "plain", Root::LocalMachine, Text("plain")},
        {"HKEY_CLASSES_ROOT", 0, "x", Root::ClassesRoot, Text("x")},
        {"HKEY_USERS", 0, "x", Root::Users, Text("x")},
        {"Hkey_Performance_Data", 0, "x", Root::PerformanceData, Text("x")},
        {"HKEY_CURRENT_CONFIG", 0, "x", Root::CurrentConfig, Text("x")},
        {"HKEY_DYN_DATA", 0, "x", Root::DynData, Text("x")},
        {"HKEY_CURRENT_USER", 0, "x", Root::CurrentUser, Text("x")},
        {"HKLM", 0, "abbreviated", Root::CurrentUser, Text("abbreviated")},
        {"", 0, "empty root", Root::CurrentUser, Text("empty root")},
        // Only strings pass through the macros.
        {"HKEY_CURRENT_USER", 1, "$10", Root::CurrentUser, Dword(16)},
        {"HKEY_CURRENT_USER", 1, "-1", Root::CurrentUser, Dword(0xFFFFFFFFu)},
        {"HKEY_CURRENT_USER", 2, "AB", Root::CurrentUser, Binary({0x41, 0x42})},
        {"HKEY_CURRENT_USER", 2, "%Dest%", Root::CurrentUser, Binary({'%', 'D', 'e', 's', 't', '%'})},
        {"HKEY_CURRENT_USER", 2, "Яя", Root::CurrentUser, Binary({0xDF, 0xFF})},
        {"HKEY_CURRENT_USER", 2, "", Root::CurrentUser, Binary({})},
        // No value, but the key is there.
        {"HKEY_CURRENT_USER", 1, "not a number", Root::CurrentUser, std::nullopt},
        {"HKEY_CURRENT_USER", 3, "x", Root::CurrentUser, std::nullopt},
        {"HKEY_CURRENT_USER", -1, "x", Root::CurrentUser, std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " type " + std::to_string(c.type) + " " + c.data);
        // A key of its own for each case, Case1, Case2 and so on. Many cases share a root, and a
        // value left by an earlier one could hide a write that never happened.
        const std::string key = "Software\\Case" + std::to_string(++n);
        installer_.WriteRegValue(c.root, key, "Value", c.type, c.data);
        EXPECT_TRUE(registry_.KeyExists(c.storedIn, key));
        const auto stored = registry_.GetValue(c.storedIn, key, "value");
        // Has to stop the test on a mismatch: past this point and the next line both optionals are
        // known to hold a value and may be read.
        ASSERT_EQ(stored.has_value(), c.stored.has_value());
        if (!stored) continue;
        EXPECT_EQ(stored->type, c.stored->type);
        EXPECT_EQ(stored->text, c.stored->text);
        EXPECT_EQ(stored->dword, c.stored->dword);
        EXPECT_EQ(stored->bytes, c.stored->bytes);
    }
    // The user's root is the user's, the others the machine's.
    EXPECT_TRUE(fs::exists(home() + "/.local/state/tarvos/HKEY_CURRENT_USER.reg"));
    EXPECT_TRUE(fs::exists(root_ / "sys/var/lib/tarvos/HKEY_LOCAL_MACHINE.reg"));
}

// An empty name is the key's default value. An empty key is the root itself, so the value lies
// outside any named key.
TEST_F(RegistryWriteTest, AnEmptyKeyOrNameIsTheRootOrTheDefaultValue) {
    installer_.WriteRegValue("HKEY_CURRENT_USER", "Software\\Demo", "", 0, "default");
    installer_.WriteRegValue("HKEY_CURRENT_USER", "", "TopLevel", 0, "top");
    EXPECT_EQ(registry_.GetValue(Root::CurrentUser, "Software\\Demo", "")->text, "default");
    EXPECT_EQ(registry_.GetValue(Root::CurrentUser, "", "TopLevel")->text, "top");
}

}  // namespace
}  // namespace tarvos::test
