// The uninstall record's rule, against a file system that stops or fails at
// each step in turn: the record names what the run made, and what it
// replaced only as it replaces it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "installer/install_record.h"
#include "installer_fixture.h"
#include "platform/error.h"

namespace tarvos::test {
namespace {

// A run of one small installation in a folder: files made, files there
// replaced (two in a batch, one on its own), a folder made, a file kept, a
// registry value made and one replaced (files stand for their values).
class RecordRun {
public:
    explicit RecordRun(std::string dir) : dir_(std::move(dir)) {}

    std::string At(const std::string& name) const { return dir_ + "/" + name; }
    std::string record() const { return At("Uninstall.ini"); }

    // What stands there before the run: the user's.
    std::map<std::string, std::string> UserFiles() const {
        // Each text starts with "user" while the run writes texts starting with "new", so
        // ExpectTheRule can tell from a file's contents alone whether it has been replaced. The
        // run never touches keep.txt, and kept.txt reaches the record only through Keep.
        return {{At("keep.txt"), "user keep"}, {At("old1.txt"), "user old1"}, {At("old2.txt"), "user old2"},
                {At("entry.desktop"), "user entry"}, {At("kept.txt"), "user kept"}, {At("old.reg"), "user value"}};
    }
    // What the run makes where nothing stood, and what its files hold.
    std::map<std::string, std::string> Made() const {
        // The folder "sub" is left out because it has no contents to compare; ExpectTheRule looks
        // at it separately.
        return {{At("new1.txt"), "new new1.txt"}, {At("sub/new2.txt"), "new new2.txt"}, {At("new.reg"), "new value"}};
    }
    void Prepare() const {
        // Every pass starts from an empty folder, so no record or half-written file from the pass
        // before can count for or against this one.
        fs::remove_all(dir_);
        for (const auto& [path, contents] : UserFiles()) WriteBytes(path, contents);
    }

    // The run, every write through `files`.
    void Run(orvalis::FileSystem& files) const {
        std::vector<std::string> failed;
        // Under a fault some writes are expected to fail, so the list only gives the record
        // somewhere to report; the check is made from the disk afterwards.
        InstallRecord rec(files, [&](const std::string& what) { failed.push_back(what); });
        InstallRecord::Texts texts;
        texts.appName = "Record Test";
        texts.regCount = 2;
        rec.Open(record(), texts);
        // Makes the writer for one file. It writes to the path the record hands it, which need not
        // be the final place, and turns an exception into false, the form the record takes. The
        // name is copied into the inner lambda because the string built from a literal is gone
        // once the call ends, while the record may still hold the writer.
        const auto write = [&](const std::string& name) {
            return [&files, name](const std::string& at, bool) {
                try {
                    files.ReplaceFile(at, "new " + name);
                    return true;
                } catch (const orvalis::Error&) {
                    return false;
                }
            };
        };
        // A registry write gets no path, so the writer goes straight to the file that stands for
        // the value. It goes through `files` too, so that a fault can strike there as well.
        const auto value = [&](const std::string& name) {
            return [&files, this, name] {
                try {
                    files.ReplaceFile(At(name), "new value");
                    return true;
                } catch (const orvalis::Error&) {
                    return false;
                }
            };
        };
        // The indexes 1 and 2 match regCount above. Named() walks Reg1 to Reg<RegCount> and tells
        // the values apart by their names, not by index.
        const InstallRecord::Registry oldValue{1, "HKEY_CURRENT_USER", "Software\\Test", "Old"};
        const InstallRecord::Registry newValue{2, "HKEY_CURRENT_USER", "Software\\Test", "New"};
        // Everything to be made where nothing stood is planned and saved before the first write,
        // so a run killed right after making new1.txt has already named it. The replaced files are
        // not planned: named this early, they would be listed while they still held the user's
        // contents.
        rec.Plan("files", At("new1.txt"));
        rec.Plan("folders", At("sub"));
        rec.Plan("files", At("sub/new2.txt"));
        rec.PlanRegistry(newValue);
        rec.Save();
        rec.Make("files", At("new1.txt"), write("new1.txt"));
        // The last argument, true here and for old2.txt, lets the record batch the replacement;
        // entry.desktop below passes false and goes on its own.
        rec.Replace(At("old1.txt"), write("old1.txt"), true);
        // The folder has to be made before sub/new2.txt, which is written into it.
        rec.Make("folders", At("sub"), [&](const std::string& at, bool) {
            try {
                files.CreateFolder(at);
                return true;
            } catch (const orvalis::Error&) {
                return false;
            }
        });
        rec.Replace(At("old2.txt"), write("old2.txt"), true);
        rec.Make("files", At("sub/new2.txt"), write("new2.txt"));
        // Two small files come nowhere near the batch's count of 256, so this call comes while
        // that count is still unfilled.
        rec.Settle();
        rec.Keep(At("kept.txt"), true);
        rec.ReplaceRegistry(oldValue, value("old.reg"));
        rec.MakeRegistry(newValue, value("new.reg"));
        rec.Replace(At("entry.desktop"), write("entry.desktop"), false);
        rec.Finish();
    }

    // What the record on disk names: files, folders and registry values
    // (by the file standing for each).
    std::set<std::string> Named() const {
        std::set<std::string> named;
        // A run stopped before its first save leaves no record, which counts as naming nothing.
        if (!fs::exists(record())) return named;
        orvalis::IniFile ini(record());
        for (const char* section : {"files", "folders"}) {
            const int count = ini.ReadInteger(section, "Count", 0);
            for (int n = 1; n <= count; ++n) named.insert(ini.ReadString(section, std::to_string(n), ""));
        }
        // A RegN section that is missing reads back as an empty name and matches neither value, so
        // an index counted but not listed adds nothing.
        const int regs = ini.ReadInteger("uninstall", "RegCount", 0);
        for (int n = 1; n <= regs; ++n) {
            const std::string name = ini.ReadString("Reg" + std::to_string(n), "Value", "");
            if (name == "Old") named.insert(At("old.reg"));
            if (name == "New") named.insert(At("new.reg"));
        }
        return named;
    }

    // The rule, on what the disk holds now.
    void ExpectTheRule() const {
        // Both checks run one way only. A planned file that is named but not yet made passes, as
        // new1.txt does when the run dies just after Save; a user's file that is named while still
        // holding its old contents fails, and so does a made file that is not named.
        const std::set<std::string> named = Named();
        for (const auto& [path, contents] : UserFiles()) {
            if (named.count(path) != 0) {
                EXPECT_NE(ReadBytes(path), contents) << path << " is named, the user's and not replaced";
            }
        }
        for (const auto& [path, contents] : Made()) {
            if (fs::exists(path)) {
                EXPECT_EQ(named.count(path), 1u) << path << " is made and not named";
            }
        }
        if (fs::exists(At("sub"))) {
            EXPECT_EQ(named.count(At("sub")), 1u) << "the folder is made and not named";
        }
    }

private:
    std::string dir_;
};

struct RuleCase {
    Fault fault;
    Step step;
};

// The text doubles as the test's name, so it keeps to letters and must differ for every case. The
// two arrays are indexed by enumerator value: they must keep the enums' order, and an enumerator
// added without its name here would read past the end.
std::string RuleCaseText(const RuleCase& c) {
    static const char* const faults[] = {"Killed", "FailedOnce", "FailingFromThenOn"};
    static const char* const steps[] = {"Write", "Sync", "Rename"};
    return std::string(faults[static_cast<int>(c.fault)]) + "At" + steps[static_cast<int>(c.step)];
}
// gtest finds this overload by argument lookup and prints the case by name in failure messages
// instead of as raw bytes.
void PrintTo(const RuleCase& c, std::ostream* out) { *out << RuleCaseText(c); }

class InstallRecordTest : public ::testing::TestWithParam<RuleCase> {
protected:
    // Restore runs in the constructor's body, after both members are built, so root_ is created
    // before it.
    InstallRecordTest() : inMemory_(true) { inMemory_.Restore(); }

    TempInMemory inMemory_;  // before root_, which it places
    TempFolder root_;
};

// Runs the same installation again and again, with the fault one step later each time, until a run
// ends without meeting it. After each run the parent reads the disk and checks the rule, so every
// stopping point of the given kind of step is covered up to that run's end.
TEST_P(InstallRecordTest, WhereverTheRunEndsTheRecordNamesWhatItMadeAndNothingOfTheUsersItDidNotReplace) {
    const RuleCase& c = GetParam();
    const RecordRun run(root_ / "dest");
    // The note lies beside "dest" and not in it, so Prepare does not clear it and each pass
    // removes it by itself. Its absence after a run is the sign that the fault was never reached.
    const std::string note = root_ / "in-hand";
    int faults = 0;
    for (int at = 1; at < 200; ++at) {
        SCOPED_TRACE("at step " + std::to_string(at));
        run.Prepare();
        fs::remove(note);
        // The run needs a process of its own, since a kill takes down the whole process; the
        // parent lives on to inspect what is left on disk.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit. Returning from the test body would carry on through
        // gtest and the fixture's destructors in a second process that shares the parent's folder.
        // The alarm ends a run that hangs.
        if (child == 0) {
            ::alarm(60);
            StepFaultFiles files(c.step, at, c.fault, note);
            run.Run(files);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Only a clean exit or SIGKILL is accepted. A child ended by its alarm dies of SIGALRM and
        // a crash brings another signal, so both fail here.
        ASSERT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                    (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
            << status;
        run.ExpectTheRule();
        // Stops at the first bad step, before the next Prepare wipes the folder that shows it.
        if (HasFailure()) return;
        if (!fs::exists(note)) {
            // The whole run took fewer steps: it named all it made and replaced.
            const std::set<std::string> named = run.Named();
            for (const char* name : {"old1.txt", "old2.txt", "entry.desktop", "old.reg", "new1.txt", "sub",
                                     "sub/new2.txt", "new.reg"}) {
                EXPECT_EQ(named.count(run.At(name)), 1u) << name;
            }
            // Neither the untouched file nor the one passed to Keep may be named, so the sum of
            // the two counts must be 0.
            EXPECT_EQ(named.count(run.At("keep.txt")) + named.count(run.At("kept.txt")), 0u);
            break;
        }
        ++faults;
    }
    // Guards against an empty success: if the run's steps did not pass through `files`, the first
    // pass would find no note and the loop would end with 0 faults.
    EXPECT_GE(faults, 5);
}

// Three faults by three steps give nine cases.
std::vector<RuleCase> RuleCases() {
    std::vector<RuleCase> cases;
    for (const Fault fault : {Fault::Kill, Fault::Once, Fault::FromThenOn}) {
        for (const Step step : {Step::Write, Step::Sync, Step::Rename}) cases.push_back({fault, step});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, InstallRecordTest, ::testing::ValuesIn(RuleCases()),
                         [](const ::testing::TestParamInfo<RuleCase>& info) { return RuleCaseText(info.param); });

// Follows three replacements: a small one that waits, one of 100 MB that pushes the batch over its
// bytes and takes the small one along, and a third that must wait again.
TEST(InstallRecordBatchTest, AFileThatTakesTheBatchPastItsBytesPutsTheBatchInPlaceAtOnce) {
    TempFolder root;
    orvalis::NoFollowFileSystem files;
    std::vector<std::string> failed;
    InstallRecord record(files, [&](const std::string& what) { failed.push_back(what); });
    const std::string rec = root / "Uninstall.ini";
    record.Open(rec, {});
    ASSERT_TRUE(record.Save());
    const std::string a = root / "a.txt", big = root / "big.bin", c = root / "c.txt";
    for (const std::string& place : {a, big, c}) WriteBytes(place, "user");
    // 100 MB of which the disk holds nothing (a sparse file).
    const auto write = [&](std::uint64_t size) {
        // The file is first written as the three bytes "new" and then resized at the same path: a
        // size of 3 changes nothing, a larger one extends it with zeros. The size is captured by
        // value, as the outer call has returned by the time the writer runs.
        return [&files, size](const std::string& at, bool) {
            files.ReplaceFile(at, "new");
            fs::resize_file(at, size);
            return true;
        };
    };
    // Opens the record afresh on each call, so it sees what has been saved to disk and not what
    // the record object holds in memory.
    const auto named = [&] {
        std::set<std::string> out;
        orvalis::IniFile ini(rec);
        for (int n = 1; n <= ini.ReadInteger("files", "Count", 0); ++n) out.insert(ini.ReadString("files", std::to_string(n), ""));
        return out;
    };
    // True here means the replacement was accepted, not that it is in place: the next two lines
    // still find the user's contents and an empty list.
    ASSERT_TRUE(record.Replace(a, write(3), true));
    EXPECT_EQ(ReadBytes(a), "user") << "one small file is no batch yet";
    EXPECT_EQ(named(), std::set<std::string>{});
    ASSERT_TRUE(record.Replace(big, write(100u << 20), true));
    EXPECT_EQ(fs::file_size(big), 100u << 20) << "past the batch's bytes it is put in place";
    EXPECT_EQ(ReadBytes(a).substr(0, 3), "new");
    EXPECT_EQ(named(), (std::set<std::string>{a, big}));
    // The bytes of the finished batch no longer count, or this three-byte file would go in place
    // at once.
    ASSERT_TRUE(record.Replace(c, write(3), true));
    EXPECT_EQ(ReadBytes(c), "user") << "a new batch begins";
    EXPECT_EQ(named(), (std::set<std::string>{a, big}));
    EXPECT_TRUE(record.Finish());
    EXPECT_EQ(ReadBytes(c).substr(0, 3), "new");
    EXPECT_EQ(named(), (std::set<std::string>{a, big, c}));
    EXPECT_EQ(failed, std::vector<std::string>{});
}

// Fills batches in four ways and checks after each that nothing happens one entry short of the
// count and everything happens on the entry that reaches it.
TEST(InstallRecordBatchTest, ABatchIsPutInPlaceWhenItHoldsItsCountOfFilesAndValuesACountGrowingWithTheRecord) {
    TempInMemory inMemory(true);
    TempFolder root;
    inMemory.Restore();
    orvalis::NoFollowFileSystem files;
    std::vector<std::string> failed;
    InstallRecord record(files, [&](const std::string& what) { failed.push_back(what); });
    const std::string rec = root / "Uninstall.ini";
    record.Open(rec, {});
    // The store's commits: how many, and how many values each made lasting.
    std::vector<size_t> commits;
    record.SetRegistryCommit([&](const std::vector<InstallRecord::Registry>& values) {
        commits.push_back(values.size());
        return std::vector<bool>(values.size(), true);
    });
    ASSERT_TRUE(record.Save());
    const size_t limit = InstallRecord::kBatchCount;
    // Pins the constant, because the totals of 255 and 513 further down hold only for 256.
    ASSERT_EQ(limit, 256u);
    int places = 0;
    // A file of the user's, replaced by the record; returns its place.
    const auto replace = [&] {
        const std::string place = root / ("f" + std::to_string(++places));
        WriteBytes(place, "user");
        EXPECT_TRUE(record.Replace(place, [&files](const std::string& at, bool) {
            files.ReplaceFile(at, "new");
            return true;
        }, true));
        return place;
    };
    int values = 0;
    int deferred = 0;  // writes of values that stood there, run so far
    // Takes one value down either path: one that stands there is replaced, a vacant one is planned
    // and then made. Only the first path's writer counts itself, and `++deferred > 0` is simply a
    // way to count and return true.
    const auto value = [&](bool there) {
        const InstallRecord::Registry reg{++values, "HKEY_CURRENT_USER", "Software\\Test", "V" + std::to_string(values)};
        if (there) {
            EXPECT_TRUE(record.ReplaceRegistry(reg, [&] { return ++deferred > 0; }));
        } else {
            record.PlanRegistry(reg);
            EXPECT_TRUE(record.MakeRegistry(reg, [] { return true; }));
        }
    };
    const auto named = [&] {
        orvalis::IniFile ini(rec);
        return ini.ReadInteger("files", "Count", 0);
    };

    // Files and values fill one batch together.
    std::string first;
    // Makes 255 files, from n = 1 to 255; the value that follows is entry 256. The record then
    // lists 255 files, and the commit holds just the one value.
    for (size_t n = 1; n < limit; ++n) {
        const std::string place = replace();
        if (first.empty()) first = place;
    }
    EXPECT_EQ(ReadBytes(first), "user") << "a batch one short of its count";
    EXPECT_EQ(named(), 0);
    value(false);
    EXPECT_EQ(ReadBytes(first), "new") << "the value filled the batch";
    EXPECT_EQ(ReadBytes(root / ("f" + std::to_string(places))), "new");
    EXPECT_EQ(named(), static_cast<int>(limit) - 1);
    EXPECT_EQ(commits, std::vector<size_t>{1});

    // Values made at vacant places: committed a batch at a time.
    for (size_t n = 1; n < limit; ++n) value(false);
    EXPECT_EQ(commits.size(), 1u);
    value(false);
    EXPECT_EQ(commits, (std::vector<size_t>{1, limit}));

    // Values that stand there: written only once their batch is full.
    for (size_t n = 1; n < limit; ++n) value(true);
    EXPECT_EQ(deferred, 0);
    value(true);
    EXPECT_EQ(deferred, static_cast<int>(limit));
    EXPECT_EQ(commits, (std::vector<size_t>{1, limit, limit}));

    // The record lists 255 files and 513 values: the count is now half that.
    const size_t grown = (limit - 1 + 2 * limit + 1) / 2;
    ASSERT_GT(grown, limit);
    first = replace();
    // With the replacement just before it, the loop brings the batch to 383 files; the next call
    // adds number 384 and puts them in place, for 255 + 384 = 639 files listed.
    for (size_t n = 2; n < grown; ++n) replace();
    EXPECT_EQ(ReadBytes(first), "user") << "past the first count, short of the grown one";
    replace();
    EXPECT_EQ(ReadBytes(first), "new");
    EXPECT_EQ(named(), static_cast<int>(limit - 1 + grown));

    EXPECT_TRUE(record.Finish());
    EXPECT_EQ(failed, std::vector<std::string>{});
    const orvalis::IniFile done(rec);
    EXPECT_TRUE(done.SectionExists("Reg1"));
    // `values` is 513 here, so the first and the last section are both looked for.
    EXPECT_TRUE(done.SectionExists("Reg" + std::to_string(values)));
}

// Tries six unfit values and one good one, both over an existing value and at a vacant place. An
// unfit value must be refused at once, reported by its full path, never written and given no
// section.
TEST(InstallRecordRegistryTest, AValueWhoseNamesTheRecordWouldReadBackAsAnotherIsNeitherWrittenNorListed) {
    // Read back, a blank at either end is gone, a line break is a blank, a
    // letter code page 1251 lacks is "?": listed, each would name the user's
    // value of the other name, which an uninstall would take.
    struct Case {
        const char* key;
        const char* name;
    };
    const Case cases[] = {
        {"Software\\Test", " Run"},
        {"Software\\Test", "Run "},
        {"Software\\Test", "line\nbreak"},
        {"Software\\Test", "M\u00fcller"},
        {"Software\\Test ", "Run"},
        {"Software\\M\u00fcller", "Run"},
    };
    for (const bool there : {false, true}) {
        SCOPED_TRACE(there ? "a value that stands there" : "a vacant place");
        TempFolder root;
        orvalis::NoFollowFileSystem files;
        std::vector<std::string> failed;
        InstallRecord record(files, [&](const std::string& what) { failed.push_back(what); });
        const std::string rec = root / "Uninstall.ini";
        record.Open(rec, {});
        ASSERT_TRUE(record.Save());
        std::vector<std::string> written;
        std::vector<std::string> expectedFailed;
        int n = 0;
        const auto value = [&](const std::string& key, const std::string& name) {
            // The index advances for refused values too, so they take 1 to 6 and the good one gets
            // 7.
            const InstallRecord::Registry reg{++n, "HKEY_CURRENT_USER", key, name};
            // The key and name are copied because the write over an existing value may run only
            // later, when its batch is put in place, after this call has returned.
            const auto write = [&written, key, name] {
                written.push_back(key + "|" + name);
                return true;
            };
            if (there) return record.ReplaceRegistry(reg, write);
            record.PlanRegistry(reg);
            return record.MakeRegistry(reg, write);
        };
        for (const Case& c : cases) {
            EXPECT_FALSE(value(c.key, c.name)) << c.key << "|" << c.name;
            expectedFailed.push_back(std::string("HKEY_CURRENT_USER\\") + c.key + "\\" + c.name);
        }
        EXPECT_TRUE(value("Software\\Test", "Run"));
        record.Settle();
        EXPECT_TRUE(record.Finish());
        // Looked at only after Settle and Finish, since a replacement that still waits in a batch
        // would not have written yet.
        EXPECT_EQ(written, std::vector<std::string>{"Software\\Test|Run"});
        EXPECT_EQ(failed, expectedFailed);
        const orvalis::IniFile done(rec);
        for (int k = 1; k <= n; ++k) {
            // With n = 7, Reg1 to Reg6 must be missing and Reg7 present.
            EXPECT_EQ(done.SectionExists("Reg" + std::to_string(k)), k == n) << k;
        }
        EXPECT_EQ(done.ReadString("Reg" + std::to_string(n), "Value", ""), "Run");
    }
}

// Open is never called here, so the record has no file. Replace must then write straight to the
// place, even though batching is allowed by its last argument.
TEST(InstallRecordWithoutAFileTest, WritesAtOnceAndNamesNothing) {
    TempFolder root;
    orvalis::NoFollowFileSystem files;
    std::vector<std::string> failed;
    InstallRecord record(files, [&](const std::string& what) { failed.push_back(what); });
    const std::string place = root / "old.txt";
    WriteBytes(place, "user");
    int writes = 0;
    EXPECT_TRUE(record.Replace(place, [&](const std::string& at, bool over) {
        ++writes;
        // The writer is handed the place itself, and `over` is true with the user's file standing
        // there.
        EXPECT_EQ(at, place);
        EXPECT_TRUE(over);
        files.ReplaceFile(at, "new");
        return true;
    }, true));
    EXPECT_EQ(ReadBytes(place), "new") << "not staged: nothing is to list it";
    EXPECT_TRUE(record.Finish());
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(failed, std::vector<std::string>{});
    // The replaced file is the only entry: no record was created and no temporary file stayed
    // behind.
    EXPECT_EQ(root.EntryCount(), 1u);
}

}  // namespace
}  // namespace tarvos::test
