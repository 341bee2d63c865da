// The installation over files of the user's own: whatever faults or things
// in the way a run meets, its record names only what it made or replaced,
// and what it never touched stays the user's. Runs killed are in
// killed_run_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "user_files_fixture.h"

namespace tarvos::test {
namespace {

TEST_P(UserFilesFaultTest, AFaultAtAnyStepLeavesARecordThatTakesNothingOfTheUsersTheRunDidNotTouch) {
    ExpectAFaultAtAnyStepLeavesTheUsersOwn();
}

INSTANTIATE_TEST_SUITE_P(EveryStep, UserFilesFaultTest, ::testing::ValuesIn(FaultCases({Fault::Once, Fault::FromThenOn})),
                         FaultCaseName);

// Real files that count the bytes of every write.
class CountingFiles : public orvalis::FaultyFileSystem {
public:
    std::vector<std::uint64_t> sizes;

protected:
    int WriteAll(int fd, const std::string& path, const char* data, std::size_t size) override {
        sizes.push_back(size);
        return FaultyFileSystem::WriteAll(fd, path, data, size);
    }
};

TEST_F(UserFilesTest, AFullDiskAtAnyWriteLeavesARecordThatTakesNothingOfTheUsersTheRunDidNotTouch) {
    for (const char* overwrite : {"1", "0"}) {
        SCOPED_TRACE(std::string("Overwrite=") + overwrite);
        // Where each write of a whole run begins.
        Prepare(overwrite);
        std::vector<std::uint64_t> starts;
        {
            orvalis::NoFollowFiles<CountingFiles> counting;
            std::unique_ptr<TSetup> setup = LoadSetup("ru");
            TInstaller installer(*setup, counting, launcher_, registry_);
            installer.Install(HostPath(setup->Dest), progress_);
            std::uint64_t total = 0;
            for (const std::uint64_t size : counting.sizes) {
                starts.push_back(total);
                starts.push_back(total + size / 2);
                total += size;
            }
        }
        ASSERT_GE(starts.size(), 20u);
        for (const std::uint64_t budget : starts) {
            SCOPED_TRACE("bytes before the disk is full: " + std::to_string(budget));
            Prepare(overwrite);
            InstallWith(
                Fault::FromThenOn,
                [&] {
                    auto files = std::make_unique<orvalis::NoFollowFiles<orvalis::FaultyFileSystem>>();
                    files->FailWritesAfter(budget);
                    return files;
                },
                root_ / "in-hand");
            ExpectTheRecordTakesAwayOnlyTheRunsOwn();
            if (HasFailure()) return;
        }
    }
}

// Real files on which every save of the uninstall record after the first
// `saves` fails, as on a disk that fills up, while every other write goes
// through.
class FailingRecordFiles : public orvalis::FaultyFileSystem {
public:
    explicit FailingRecordFiles(int saves) : saves_(saves) {}

protected:
    int WriteAll(int fd, const std::string& path, const char* data, std::size_t size) override {
        if (orvalis::FileNameOf(path).rfind(".Uninstall.ini.tmp-", 0) == 0 && ++saves_seen_ > saves_) return ENOSPC;
        return FaultyFileSystem::WriteAll(fd, path, data, size);
    }

private:
    int saves_;
    int saves_seen_ = 0;
};

TEST_F(UserFilesTest, WhatTheRecordCannotListIsNotWrittenThoughEverythingElseCouldBe) {
    using Root = orvalis::RegistryStore::Root;
    for (const bool earlier : {false, true}) {
        for (const char* overwrite : {"1", "0"}) {
            SCOPED_TRACE(std::string(earlier ? "over an earlier record" : "no earlier record") +
                         ", Overwrite=" + overwrite);
            Prepare(overwrite);
            // The extra files are new here.
            const std::vector<std::string> extras = {dest() + "/docs/notes.txt",
                                                     home() + "/.local/share/DemoApp/plugin.ocx"};
            for (const std::string& extra : extras) fs::remove(extra);
            const std::string before = "[files]\r\n1=" + dest() + "/old.txt\r\nCount=1\r\n";
            if (earlier) WriteBytes(record(), before);
            orvalis::NoFollowFiles<FailingRecordFiles> files(0);
            setup_ = LoadSetup("ru");
            installer_ = std::make_unique<TInstaller>(*setup_, files, launcher_, registry_);
            installer_->Install(HostPath(setup_->Dest), progress_);

            // Nothing of the record's to list was written: files of the
            // tree, extra files, shortcuts, registry values.
            for (const auto& [path, contents] : UserFiles()) {
                if (std::find(extras.begin(), extras.end(), path) == extras.end()) {
                    EXPECT_EQ(ReadBytes(path), contents) << path;
                }
            }
            for (const std::string& extra : extras) EXPECT_FALSE(fs::exists(extra)) << extra;
            for (const std::string& name : kTreeFiles) {
                if (name != "readme.txt" && name != "docs/guide.txt") {
                    EXPECT_FALSE(fs::exists(dest() + "/" + name)) << name;
                }
            }
            EXPECT_FALSE(fs::exists(dest() + "/bin")) << "a folder is listed before it is made";
            EXPECT_EQ(registry_.GetValue(Root::CurrentUser, "Software\\Demo\\App", "Path")->text, "user path");
            EXPECT_FALSE(registry_.GetValue(Root::LocalMachine, "Software\\Demo\\App", "Runs"));
            EXPECT_FALSE(registry_.GetValue(Root::CurrentUser, "Software\\Demo\\App", "Magic"));
            EXPECT_EQ(fs::exists(record()) ? ReadBytes(record()) : "<none>", earlier ? before : "<none>");
            // The finish page names them.
            for (const std::string& item :
                 {dest() + "/bin", dest() + "/demo.png", extras[0], extras[1],
                  home() + "/.local/share/applications/Demo App.desktop",
                  std::string("HKEY_CURRENT_USER\\Software\\Demo\\App\\Path"), record()}) {
                EXPECT_NE(std::find(progress_.failed.begin(), progress_.failed.end(), item), progress_.failed.end())
                    << item;
            }
            progress_.failed.clear();
        }
    }
}

TEST_F(UserFilesTest, APlaceTheRecordWouldReadBackAsAnotherIsNeitherListedNorMade) {
    // Names of the tree the record cannot hold as they are: read back, a
    // trailing blank is gone, a line break is a blank, a letter code page
    // 1251 lacks is "?". Beside each, the user's file of the name it would
    // be read back as; and a folder of the user's of the tree's that such
    // a letter names, beside an empty one of theirs named "?".
    const std::string tree = installerFolder() + "/Files/";
    WriteBytes(tree + "mine.txt ", "new blank");
    WriteBytes(tree + "line\nbreak.txt", "new break");
    WriteBytes(tree + "M\u00fcller.txt", "new mueller");
    WriteBytes(tree + "\u00fc/x.txt", "new x");
    WriteBytes(tree + "\u0424\u0430\u0439\u043b.txt", "new file");
    WriteBytes(tree + "\u041e\u0442\u0447\u0451\u0442.txt", "new report");
    // An extra file and a shortcut of such a name (quoted in the setup).
    SetSetupKey("Oth1", "Dest", "\"%Dest%\\docs\\notes.txt \"");
    SetSetupKey("Lnk1", "LinkName", "\"%Programs%\\Demo App.desktop \"");
    moreUserFiles_ = {{dest() + "/line break.txt", "user break"},
                      {dest() + "/M?ller.txt", "user mueller"},
                      {dest() + "/\u041e\u0442\u0447\u0451\u0442.txt", "user report"}};
    for (const char* overwrite : {"1", "0"}) {
        SCOPED_TRACE(std::string("Overwrite=") + overwrite);
        Prepare(overwrite);
        fs::create_directories(dest() + "/\u00fc");
        fs::create_directories(dest() + "/?");
        progress_.failed.clear();
        Install();

        const std::vector<std::string> unlistable = {
            dest() + "/mine.txt ",          dest() + "/line\nbreak.txt",
            dest() + "/M\u00fcller.txt",    dest() + "/\u00fc/x.txt",
            dest() + "/docs/notes.txt ",    home() + "/.local/share/applications/Demo App.desktop "};
        for (const std::string& place : unlistable) {
            EXPECT_FALSE(fs::exists(place)) << place << " is made and the record cannot name it";
            EXPECT_NE(std::find(progress_.failed.begin(), progress_.failed.end(), place), progress_.failed.end())
                << place << " is not named on the finish page";
        }
        const std::vector<std::string> files = Listed("files");
        const std::vector<std::string> folders = Listed("folders");
        auto listed = [](const std::vector<std::string>& list, const std::string& path) {
            return std::find(list.begin(), list.end(), path) != list.end();
        };
        for (const std::string& path : {dest() + "/mine.txt", dest() + "/line break.txt", dest() + "/M?ller.txt",
                                        dest() + "/docs/notes.txt",
                                        home() + "/.local/share/applications/Demo App.desktop"}) {
            EXPECT_FALSE(listed(files, path)) << path;
        }
        EXPECT_FALSE(listed(folders, dest() + "/?"));
        EXPECT_TRUE(listed(files, dest() + "/\u0424\u0430\u0439\u043b.txt"));
        EXPECT_EQ(ReadBytes(dest() + "/\u0424\u0430\u0439\u043b.txt"), "new file");
        const std::string report = dest() + "/\u041e\u0442\u0447\u0451\u0442.txt";
        EXPECT_EQ(listed(files, report), overwrite[0] == '1');
        EXPECT_EQ(ReadBytes(report), overwrite[0] == '1' ? "new report" : "user report");

        UninstallByTheRecord();
        for (const std::string& path : {dest() + "/mine.txt", dest() + "/line break.txt", dest() + "/M?ller.txt",
                                        dest() + "/docs/notes.txt",
                                        home() + "/.local/share/applications/Demo App.desktop"}) {
            EXPECT_EQ(fs::exists(path) ? ReadBytes(path) : "<removed>", UserFiles().at(path)) << path;
        }
        EXPECT_TRUE(fs::is_directory(dest() + "/?")) << "the user's folder is taken away";
        EXPECT_FALSE(fs::exists(dest() + "/\u0424\u0430\u0439\u043b.txt"));
    }
}

TEST_F(UserFilesTest, WithOverwrite0WhateverStandsAtAPlaceIsKeptAndWhatIsNoFileIsNamed) {
    const std::string outside = root_ / "outside";
    for (const char* overwrite : {"0", "1"}) {
        SCOPED_TRACE(std::string("Overwrite=") + overwrite);
        Prepare(overwrite);
        fs::remove_all(outside);
        WriteBytes(outside + "/victim.txt", "victim");
        // A link, a dangling link, a pipe and a folder where files of the
        // tree go; a file of the user's at another.
        fs::remove(dest() + "/readme.txt");
        fs::create_symlink(outside + "/victim.txt", dest() + "/readme.txt");
        fs::create_symlink(outside + "/nothing.txt", dest() + "/demo.png");
        fs::remove(dest() + "/docs/guide.txt");
        ASSERT_EQ(::mkfifo((dest() + "/docs/guide.txt").c_str(), 0644), 0);
        fs::create_directories(dest() + "/bin/demo.sh");
        WriteBytes(dest() + "/docs/more/faq.txt", "user faq");
        progress_.failed.clear();
        Install();

        EXPECT_EQ(ReadBytes(outside + "/victim.txt"), "victim") << "never written through";
        EXPECT_FALSE(fs::exists(outside + "/nothing.txt")) << "never written through";
        EXPECT_TRUE(fs::is_directory(dest() + "/bin/demo.sh")) << "a folder is no file's to replace";
        const std::vector<std::string> listed = Listed("files");
        const std::vector<std::string> failed = progress_.failed;
        auto named = [&](const std::string& path) { return std::find(failed.begin(), failed.end(), path) != failed.end(); };
        auto inRecord = [&](const std::string& path) { return std::find(listed.begin(), listed.end(), path) != listed.end(); };
        if (overwrite[0] == '0') {
            EXPECT_TRUE(fs::is_symlink(dest() + "/readme.txt"));
            EXPECT_EQ(fs::read_symlink(dest() + "/demo.png"), outside + "/nothing.txt");
            EXPECT_TRUE(fs::is_fifo(dest() + "/docs/guide.txt"));
            EXPECT_EQ(ReadBytes(dest() + "/docs/more/faq.txt"), "user faq");
            // Kept, out of the record; what is not a file is named, a file kept is no failure.
            for (const char* name : {"readme.txt", "demo.png", "docs/guide.txt", "bin/demo.sh"}) {
                EXPECT_TRUE(named(dest() + "/" + name)) << name;
                EXPECT_FALSE(inRecord(dest() + "/" + name)) << name;
            }
            EXPECT_FALSE(named(dest() + "/docs/more/faq.txt"));
            EXPECT_FALSE(inRecord(dest() + "/docs/more/faq.txt"));
        } else {
            // Replaced, each by a file of the tree, and listed then; the
            // folder stays and is named.
            for (const char* name : {"readme.txt", "demo.png", "docs/guide.txt", "docs/more/faq.txt"}) {
                EXPECT_FALSE(fs::is_symlink(dest() + "/" + name)) << name;
                EXPECT_EQ(ReadBytes(dest() + "/" + name), ReadBytes(installerFolder() + "/Files/" + name)) << name;
                EXPECT_TRUE(inRecord(dest() + "/" + name)) << name;
                EXPECT_FALSE(named(dest() + "/" + name)) << name;
            }
            EXPECT_TRUE(named(dest() + "/bin/demo.sh"));
            EXPECT_FALSE(inRecord(dest() + "/bin/demo.sh"));
        }
    }
}

TEST_F(UserFilesTest, PipesAtEveryPlaceTheRunWritesAreNeverOpenedAndNeverHoldItUp) {
    // Opening a pipe to read or write waits for the other end: a run that
    // did would never end (the child's alarm ends it).
    SetSetupKey("setup1", "IniCount", "2");
    const std::vector<std::string> places = PlacesEveryRunWrites();
    for (const char* overwrite : {"1", "0"}) {
        SCOPED_TRACE(std::string("Overwrite=") + overwrite);
        Prepare(overwrite);
        for (const std::string& place : places) {
            fs::remove(place);
            ASSERT_EQ(::mkfifo(place.c_str(), 0644), 0) << place;
        }
        InstallInChild([] { return std::make_unique<orvalis::NoFollowFiles<orvalis::FaultyFileSystem>>(); },
                       root_ / "in-hand");
        const std::vector<std::string> files = Listed("files");
        for (const std::string& place : places) {
            // With Overwrite=0 the tree's place keeps what stands there.
            const bool kept = overwrite[0] == '0' && place == places[0];
            EXPECT_EQ(fs::is_fifo(place), kept) << place;
            EXPECT_EQ(fs::is_regular_file(place), !kept) << place;
            const bool listed = std::find(files.begin(), files.end(), place) != files.end();
            EXPECT_EQ(listed, !kept && place != dest() + "/demo.ini" && place != record() &&
                                  place != dest() + "/Uninstall.exe")
                << place;
        }
    }
}

TEST_F(UserFilesTest, AFileThatIsAHardLinkOfAFileElsewhereIsReplacedNeverWrittenThrough) {
    // Over the user's files, and again over the run's own, which the
    // record lists and the next run writes over at once.
    SetSetupKey("setup1", "IniCount", "2");
    const std::vector<std::string> places = PlacesEveryRunWrites();
    const std::string outside = root_ / "outside";
    for (const char* overwrite : {"1", "0"}) {
        for (const bool again : {false, true}) {
            SCOPED_TRACE(std::string("Overwrite=") + overwrite + (again ? ", over the run's own" : ""));
            Prepare(overwrite);
            if (again) Install();
            fs::remove_all(outside);
            for (size_t n = 0; n < places.size(); ++n) {
                const std::string elsewhere = outside + "/" + std::to_string(n);
                WriteBytes(elsewhere, "the user's, elsewhere");
                fs::remove(places[n]);
                fs::create_hard_link(elsewhere, places[n]);
            }
            Install();
            for (size_t n = 0; n < places.size(); ++n) {
                EXPECT_EQ(ReadBytes(outside + "/" + std::to_string(n)), "the user's, elsewhere") << places[n];
            }
        }
    }
}

// Real files that count the saves of the uninstall record.
class CountingRecordSaves : public orvalis::FaultyFileSystem {
public:
    int saves = 0;

protected:
    int WriteAll(int fd, const std::string& path, const char* data, std::size_t size) override {
        if (orvalis::FileNameOf(path).rfind(".Uninstall.ini.tmp-", 0) == 0) ++saves;
        return FaultyFileSystem::WriteAll(fd, path, data, size);
    }
};

TEST_F(UserFilesTest, FilesThatAreThereAreReplacedABatchAtATimeAcrossFoldersNotAFolderAtATime) {
    // 300 folders of two files each, all of them there already (the
    // user's: no record lists them).
    SetSetupKey("setup1", "SourceFolder", "%Installer%Many");
    for (const char* key : {"OthCount", "RegCount", "LnkCount", "ExeCount"}) SetSetupKey("setup1", key, "0");
    SetSetupKey("setup1", "Overwrite", "1");
    const int kFolders = 300;
    for (int f = 0; f < kFolders; ++f) {
        for (const char* name : {"a.txt", "b.txt"}) {
            const std::string rel = "/f" + std::to_string(f) + "/" + name;
            WriteBytes(installerFolder() + "/Many" + rel, "new" + rel);
            WriteBytes(dest() + rel, "user" + rel);
        }
    }
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "again, over its own record" : "over the user's files");
        orvalis::NoFollowFiles<CountingRecordSaves> files;
        setup_ = LoadSetup("ru");
        installer_ = std::make_unique<TInstaller>(*setup_, files, launcher_, registry_);
        installer_->Install(HostPath(setup_->Dest), progress_);
        EXPECT_EQ(progress_.failed, std::vector<std::string>{});
        EXPECT_EQ(Listed("files").size(), 2u * kFolders);
        EXPECT_EQ(ReadBytes(dest() + "/f123/b.txt"), "new/f123/b.txt");
        // The first save, two for each batch (the last one's before its
        // renames, then the one listing them) and the last: three batches
        // of 600 files. What the record lists already is written over at once.
        EXPECT_LE(files.saves, again ? 2 : 8) << "saves of the record";
    }
}

// Real files that count the saves of the uninstall record and the writes of
// the user's registry store.
class CountingStoreWrites : public CountingRecordSaves {
public:
    int storeWrites = 0;

protected:
    int WriteAll(int fd, const std::string& path, const char* data, std::size_t size) override {
        if (orvalis::FileNameOf(path).rfind(".HKEY_CURRENT_USER.reg.tmp-", 0) == 0) ++storeWrites;
        return CountingRecordSaves::WriteAll(fd, path, data, size);
    }
};

TEST_F(UserFilesTest, ManyValuesTheUsersAndNotAreWrittenABatchAtATimeAndNamed) {
    AddManyValues(kManyValues);
    Prepare("1");
    orvalis::RegistryStore::Value other;
    other.text = "the user's other";
    ASSERT_TRUE(registry_.SetValue(orvalis::RegistryStore::Root::CurrentUser, "Software\\Demo\\Many", "Other", other));
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "again, over its own record" : "over the user's values");
        orvalis::NoFollowFiles<CountingStoreWrites> files;
        orvalis::RegistryStore registry(folders_.UserStateFolder(), folders_.SystemStateFolder(), files);
        setup_ = LoadSetup("ru");
        installer_ = std::make_unique<TInstaller>(*setup_, files, launcher_, registry);
        installer_->Install(HostPath(setup_->Dest), progress_);
        EXPECT_EQ(progress_.failed, std::vector<std::string>{});
        const std::set<std::string> listed = ListedValues();
        const std::vector<std::optional<std::string>> many = ManyValues();
        for (int n = 1; n <= kManyValues; ++n) {
            EXPECT_EQ(many[static_cast<size_t>(n)], dest() + "\\v" + std::to_string(n)) << ManyName(n);
            EXPECT_EQ(listed.count(ManyName(n)), 1u) << ManyName(n);
        }
        EXPECT_EQ(listed.size(), 3u + kManyValues);
        EXPECT_EQ(registry_.GetValue(orvalis::RegistryStore::Root::CurrentUser, "Software\\Demo\\Many", "Other")->text,
                  other.text);
        // 303 values in batches of 256 or more: two writes of the store.
        // The saves of the record: the first, two around each batch that
        // replaces something (the tree's, the desktop entry's, two of
        // values) and the last. Again, what it lists already is written
        // over at once: the first save, the component's before it is
        // registered, the last.
        EXPECT_LE(files.storeWrites, 2) << "writes of the user's registry store";
        EXPECT_LE(files.saves, again ? 3 : 10) << "saves of the record";
    }
}

// Real files that keep the text of every save of the uninstall record, and
// whose put-in-place rename onto one file and write of one registry file
// fail once.
class KeptSaves : public orvalis::FaultyFileSystem {
public:
    std::vector<std::string> saves;
    std::string failRegistryFile;
    int failures = 0;

protected:
    int WriteAll(int fd, const std::string& path, const char* data, std::size_t size) override {
        const std::string name = orvalis::FileNameOf(path);
        if (name.rfind(".Uninstall.ini.tmp-", 0) == 0) saves.emplace_back(data, size);
        if (!failRegistryFile.empty() && name.rfind("." + failRegistryFile + ".tmp-", 0) == 0) {
            failRegistryFile.clear();
            ++failures;
            return EIO;
        }
        return FaultyFileSystem::WriteAll(fd, path, data, size);
    }
};
class KeptSavesFiles : public orvalis::NoFollowFiles<KeptSaves> {
public:
    std::string failRenameOnto;

private:
    int RenameStep(const std::string& /*from*/, const std::string& target) override {
        if (target != failRenameOnto) return 0;
        failRenameOnto.clear();
        ++failures;
        return EIO;
    }
};

TEST_F(UserFilesTest, EverySaveAfterAFailedReplacementOrAFolderThatWasThereLeavesThemOut) {
    Prepare("1");
    KeptSavesFiles files;
    files.failRenameOnto = dest() + "/readme.txt";
    files.failRegistryFile = "HKEY_CURRENT_USER.reg";  // the user's value Path is the first written there
    orvalis::RegistryStore registry(folders_.UserStateFolder(), folders_.SystemStateFolder(), files);
    setup_ = LoadSetup("ru");
    installer_ = std::make_unique<TInstaller>(*setup_, files, launcher_, registry);
    installer_->Install(HostPath(setup_->Dest), progress_);
    ASSERT_EQ(files.failures, 2);
    EXPECT_EQ(ReadBytes(dest() + "/readme.txt"), "user readme");
    EXPECT_EQ(registry.GetValue(orvalis::RegistryStore::Root::CurrentUser, "Software\\Demo\\App", "Path")->text,
              "user path");
    // The store's file is written once for the batch of values: both of
    // that file fail with it, the new one written first.
    EXPECT_FALSE(registry.GetValue(orvalis::RegistryStore::Root::CurrentUser, "Software\\Demo\\App", "Magic"));
    EXPECT_EQ(Rooted(progress_.failed), (std::vector<std::string>{"<root>/sys/opt/DemoApp/readme.txt",
                                                                  "HKEY_CURRENT_USER\\Software\\Demo\\App\\Magic",
                                                                  "HKEY_CURRENT_USER\\Software\\Demo\\App\\Path"}));
    // Saves came after both failures (the user's desktop entry is
    // replaced between two), and none names what failed; the folder that
    // was there is named by the last save only.
    ASSERT_GE(files.saves.size(), 4u);
    for (size_t n = 0; n < files.saves.size(); ++n) {
        SCOPED_TRACE("save " + std::to_string(n + 1) + " of " + std::to_string(files.saves.size()));
        orvalis::IniFile ini;
        ini.SetText(files.saves[n]);
        std::vector<std::string> listed;
        for (const char* section : {"files", "folders"}) {
            const int count = ini.ReadInteger(section, "Count", 0);
            for (int k = 1; k <= count; ++k) listed.push_back(ini.ReadString(section, std::to_string(k), ""));
        }
        auto has = [&](const std::string& path) { return std::find(listed.begin(), listed.end(), path) != listed.end(); };
        EXPECT_FALSE(has(dest() + "/readme.txt"));
        EXPECT_EQ(has(dest() + "/docs"), n + 1 == files.saves.size());
        const int regs = ini.ReadInteger("uninstall", "RegCount", 0);
        for (int k = 1; k <= regs; ++k) {
            const std::string value = ini.ReadString("Reg" + std::to_string(k), "Value", "");
            EXPECT_NE(value, "Path") << "Reg" << k;
            if (n + 1 == files.saves.size()) {
                EXPECT_NE(value, "Magic") << "Reg" << k << ": not written, not listed";
            }
        }
    }
    EXPECT_EQ(ReadBytes(record()), files.saves.back());
    EXPECT_EQ(ReadBytes(dest() + "/docs/guide.txt"), "Guide\n") << "its batch went on";
}

TEST_F(UserFilesTest, AFileWhereAFolderOfTheTreeGoesIsKeptAndNeverNamed) {
    Prepare("1");
    WriteBytes(dest() + "/docs/more", "user more");
    KeptSavesFiles files;
    setup_ = LoadSetup("ru");
    installer_ = std::make_unique<TInstaller>(*setup_, files, launcher_, registry_);
    installer_->Install(HostPath(setup_->Dest), progress_);
    EXPECT_EQ(ReadBytes(dest() + "/docs/more"), "user more");
    EXPECT_NE(std::find(progress_.failed.begin(), progress_.failed.end(), dest() + "/docs/more"),
              progress_.failed.end());
    ASSERT_FALSE(files.saves.empty());
    for (size_t n = 0; n < files.saves.size(); ++n) {
        orvalis::IniFile ini;
        ini.SetText(files.saves[n]);
        for (const char* section : {"files", "folders"}) {
            const int count = ini.ReadInteger(section, "Count", 0);
            for (int k = 1; k <= count; ++k) {
                EXPECT_NE(ini.ReadString(section, std::to_string(k), ""), dest() + "/docs/more")
                    << "save " << n + 1 << ", " << section << " " << k;
            }
        }
    }
}

TEST_F(UserFilesTest, WhatIsThereIsListedOnlyWhenTheRunIsAboutToReplaceIt) {
    using Root = orvalis::RegistryStore::Root;
    // The first save goes through, every later one fails: what was there
    // stays as it was and out of the record, an extra file that was there
    // included (replaced, it is never the record's).
    Prepare("1");
    orvalis::NoFollowFiles<FailingRecordFiles> files(1);
    setup_ = LoadSetup("ru");
    installer_ = std::make_unique<TInstaller>(*setup_, files, launcher_, registry_);
    installer_->Install(HostPath(setup_->Dest), progress_);

    EXPECT_EQ(ReadBytes(dest() + "/readme.txt"), "user readme");
    EXPECT_EQ(ReadBytes(dest() + "/docs/guide.txt"), "user guide");
    EXPECT_EQ(ReadBytes(home() + "/.local/share/applications/Demo App.desktop"), "user entry");
    EXPECT_EQ(registry_.GetValue(Root::CurrentUser, "Software\\Demo\\App", "Path")->text, "user path");
    EXPECT_EQ(ReadBytes(dest() + "/demo.png"), "PNG-ish") << "listed in the first save";
    EXPECT_EQ(ReadBytes(dest() + "/docs/notes.txt"), "Notes\n") << "an extra file is replaced unlisted";
    const std::vector<std::string> listed = Listed("files");
    for (const auto& [path, contents] : UserFiles()) {
        EXPECT_EQ(std::find(listed.begin(), listed.end(), path), listed.end()) << path;
    }
    EXPECT_EQ(Listed("Ocx"), std::vector<std::string>{}) << "a component that was there";
    EXPECT_EQ(orvalis::IniFile(record()).ReadInteger("uninstall", "RegCount", 0), 3);
    EXPECT_FALSE(orvalis::IniFile(record()).SectionExists("Reg1")) << "a value that was there";
    EXPECT_EQ(Section(record(), "Reg2"),
              (std::vector<std::string>{"Root=hkey_local_machine", "Key=Software\\Demo\\App", "Value=Runs"}));
    EXPECT_EQ(Listed("folders"), (std::vector<std::string>{dest() + "/bin", dest() + "/docs/more"}))
        << "folders that were there are the run's only once it is through";
}

}  // namespace
}  // namespace tarvos::test
