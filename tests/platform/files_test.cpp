/*
 * Runs the file operations in real temporary folders and checks both the result and what is left
 * on disk. Most tests concern replacement, which goes through a temporary file beside the target
 * that is renamed into place. They therefore count folder entries to catch leftovers, write
 * through symbolic links, and use FaultyFileSystem to break single steps and see that the old
 * content survives. The rest cover copying, moving, folders, read limits and path splitting.
 */
#include "platform/files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/testing/faulty_file_system.h"
#include "tests/support/ended_process.h"
#include "tests/support/temp_folder.h"

namespace orvalis {
namespace {

using test::TempFolder;

// Builds n bytes of repeatable content. i * 7 alone would repeat every 256 bytes; adding i / 251
// shifts the pattern, so misplaced blocks show up in a comparison. Byte i does not depend on n, so
// a shorter result is a prefix of a longer one and only the length tells them apart.
std::string Big(std::size_t n) {
    std::string s;
    s.reserve(n);
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i * 7 + i / 251));
    return s;
}

TEST(Files, ReplaceFileCreatesAndReplacesLeavingNoTemporary) {
    TempFolder dir;
    FileSystem& fs = FileSystem::Default();
    const std::string path = dir / "plant.orv";
    fs.ReplaceFile(path, "first");
    EXPECT_EQ(fs.ReadFile(path), "first");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const std::string big = Big(300000);
    fs.ReplaceFile(path, big);
    EXPECT_EQ(fs.ReadFile(path), big);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // a replaced file keeps its mode
    fs.ReplaceFile(path, "");
    EXPECT_EQ(fs.ReadFile(path), "");
    // The single entry is the target itself, so none of the three replacements left a temporary
    // behind.
    EXPECT_EQ(dir.EntryCount(), 1u);
}

TEST(Files, ReplacingThroughASymbolicLinkReplacesItsTargetAndKeepsTheLink) {
    TempFolder dir;
    FileSystem& fs = FileSystem::Default();
    std::filesystem::create_directories(dir / "data");
    const std::string target = dir / "data/plant.orv";
    struct Case {
        const char* what;
        std::string link;     // the path written through
        std::string points;   // what the link holds
        enum { kReplace, kRewrite, kWithMode } write;
    };
    // The order matters: chain.orv points to rel.orv, which the case before it creates.
    const Case cases[] = {
        {"absolute link", dir / "abs.orv", target, Case::kReplace},
        {"relative link", dir / "rel.orv", "data/plant.orv", Case::kReplace},
        {"link to a link", dir / "chain.orv", "rel.orv", Case::kReplace},
        {"rewrite through a link", dir / "rw.orv", target, Case::kRewrite},
        {"replace with a mode through a link", dir / "mode.orv", target, Case::kWithMode},
    };
    fs.ReplaceFile(target, "old");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::symlink(c.points.c_str(), c.link.c_str()), 0);
        // The text differs for each case because they share one target; a write that did nothing
        // would leave the previous case's text and fail the check.
        const std::string text = std::string("new by ") + c.what;
        switch (c.write) {
        case Case::kReplace: fs.ReplaceFile(c.link, text); break;
        case Case::kRewrite: fs.RewriteFile(c.link, text); break;
        case Case::kWithMode: fs.ReplaceFileWithMode(c.link, text, 0640); break;
        }
        EXPECT_TRUE(fs.IsLink(c.link)) << "the link stays a link";
        EXPECT_EQ(TempFolder::Read(target), text);
        EXPECT_EQ(fs.ReadFile(c.link), text);
    }
    // A link whose target is missing gets the target created.
    const std::string dangling = dir / "dangling.orv";
    // The link text is relative, so it is resolved from the folder that holds the link and not
    // from the working directory.
    ASSERT_EQ(::symlink("data/new.orv", dangling.c_str()), 0);
    fs.ReplaceFile(dangling, "created");
    EXPECT_TRUE(fs.IsLink(dangling));
    EXPECT_EQ(TempFolder::Read(dir / "data/new.orv"), "created");
    // A loop of links is refused and nothing is written.
    const std::string loop = dir / "loop.orv";
    ASSERT_EQ(::symlink("loop.orv", loop.c_str()), 0);
    EXPECT_THROW(fs.ReplaceFile(loop, "x"), Error);
    EXPECT_TRUE(fs.IsLink(loop));
}

// The old file must survive byte for byte whichever step fails.
TEST(Files, InjectedFailureLeavesTheOldFileIntact) {
    const std::string old = Big(10000);
    const std::string next = Big(200000);
    struct Case {
        const char* what;
        std::function<void(FaultyFileSystem&)> inject;
    };
    // The write limits are measured against the 200000 bytes of next: 0, 100000 and 199999, so
    // even the last leaves one byte unwritten. The other two cases let the content through and
    // break a later step.
    const Case cases[] = {
        {"no byte written", [](FaultyFileSystem& fs) { fs.FailWritesAfter(0); }},
        {"half written", [&](FaultyFileSystem& fs) { fs.FailWritesAfter(next.size() / 2); }},
        {"all but one byte", [&](FaultyFileSystem& fs) { fs.FailWritesAfter(next.size() - 1); }},
        {"sync fails", [](FaultyFileSystem& fs) { fs.FailSync(); }},
        {"rename fails", [](FaultyFileSystem& fs) { fs.FailRename(); }},
    };
    for (const auto& c : cases) {
        for (bool existed : {true, false}) {
            TempFolder dir;
            const std::string path = dir / "plant.orv";
            if (existed) TempFolder::Write(path, old);
            FaultyFileSystem fs;
            c.inject(fs);
            EXPECT_THROW(fs.ReplaceFile(path, next), Error) << c.what;
            // The source does not exist, and false permits overwriting, so this shows that a copy
            // without a source leaves the target as it was.
            EXPECT_THROW(fs.CopyFile(path + ".none", path, false), Error) << c.what;
            // Confirms that the injected fault was really hit, since an Error alone could have
            // another cause.
            EXPECT_GT(fs.failures(), 0) << c.what;
            if (existed) {
                EXPECT_EQ(TempFolder::Read(path), old) << c.what;
                const std::string copy = dir / "copy.orv";
                // The source holds only 10000 bytes, fewer than the limits of 100000 and 199999.
                // In those cases the copy fails only because the limit was already used up by the
                // replacement above and stays in force until Heal().
                EXPECT_THROW(fs.CopyFile(path, copy, true), Error) << c.what;
                EXPECT_FALSE(fs.FileExists(copy)) << c.what;
            } else {
                EXPECT_FALSE(fs.FileExists(path)) << c.what;
            }
            EXPECT_EQ(dir.EntryCount(), existed ? 1u : 0u) << c.what << ": leftovers";
            fs.Heal();
            // The same object and path must work once healed, so a failed attempt may not leave
            // anything that blocks the next one.
            fs.ReplaceFile(path, next);
            EXPECT_EQ(TempFolder::Read(path), next) << c.what;
        }
    }
}

TEST(Files, AReadOnlyTargetIsNeverReplaced) {
    // All three modes lack the owner's write bit. A rename needs write permission on the folder
    // and not on the file, so without a check of the mode the replacement would go through.
    for (mode_t mode : {0444, 0400, 0555}) {
        TempFolder dir;
        FileSystem& fs = FileSystem::Default();
        const std::string path = dir / "plant.orv";
        TempFolder::Write(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        try {
            fs.ReplaceFile(path, "new");
            // ADD_FAILURE records the failure and goes on, so the content checks and the remaining
            // modes still run.
            ADD_FAILURE() << "replaced a file of mode " << std::oct << mode;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("Ошибка записи файла \"" + path + "\""), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(TempFolder::Read(path), "old");
        EXPECT_EQ(dir.EntryCount(), 1u) << "leftovers";
        // Only the bit 0200 is added, turning 0444 into 0644 for example, so that bit alone
        // decides whether the replacement is allowed.
        ASSERT_EQ(::chmod(path.c_str(), mode | 0200), 0);
        fs.ReplaceFile(path, "new");
        EXPECT_EQ(TempFolder::Read(path), "new");
    }
}

TEST(Files, StaleTemporariesOfATargetAreRemoved) {
    // A process that has ended: its temporaries can only be left over.
    const std::string dead = std::to_string(orvalis::test::EndedProcessId());
    const std::string self = std::to_string(::getpid());

    TempFolder dir;
    struct Entry {
        std::string name;
        bool stays;
    };
    // A temporary is recognised by its full name: a dot, the target's name, .tmp-, a process id, a
    // dash and a number. It is removed if that process has ended or is the current one. The later
    // entries each break one part of the pattern or belong to another target, and must stay.
    const Entry entries[] = {
        {"plant.orv", true},
        {".plant.orv.tmp-" + dead + "-0", false},
        {".plant.orv.tmp-" + self + "-17", false},
        {".plant.orv.tmp-1-3", true},  // a running process may still be writing it
        {".plant.orv.tmp-" + dead, true},
        {".plant.orv.tmp-" + dead + "-x", true},
        {".plant.orv.tmp-" + dead + "-0.bak", true},
        {".other.orv.tmp-" + dead + "-0", true},
        {"plant.orv.tmp-" + dead + "-0", true},
    };
    for (const Entry& e : entries) TempFolder::Write(dir / e.name, "x");
    RemoveStaleTemporaries(FileSystem::Default(), dir / "plant.orv");
    for (const Entry& e : entries) EXPECT_EQ(std::filesystem::exists(dir / e.name), e.stays) << e.name;
    // Through a link, those beside the file it points to go.
    TempFolder::Write(dir / ".plant.orv.tmp-" + dead + "-1", "x");
    ASSERT_EQ(::symlink((dir / "plant.orv").c_str(), (dir / "link.orv").c_str()), 0);
    RemoveStaleTemporaries(FileSystem::Default(), dir / "link.orv");
    EXPECT_FALSE(std::filesystem::exists(dir / ".plant.orv.tmp-" + dead + "-1"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.orv"));
    // A folder that cannot be listed is no error.
    RemoveStaleTemporaries(FileSystem::Default(), dir / "missing/plant.orv");
}

TEST(Files, ErrorTextNamesFileAndReason) {
    TempFolder dir;
    FaultyFileSystem fs;
    // The limit falls inside the six bytes written below, so the write stops half way and reports
    // a full device.
    fs.FailWritesAfter(3);
    try {
        fs.ReplaceFile(dir / "a.txt", "abcdef");
        FAIL() << "no error";
    } catch (const Error& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("Ошибка записи файла \"" + (dir / "a.txt") + "\""), std::string::npos)
            << text;
        EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
    }
}

TEST(Files, CopyFile) {
    TempFolder dir;
    FileSystem& fs = FileSystem::Default();
    const std::string from = dir / "a.bin", to = dir / "b.bin";
    const std::string data = Big(150000);
    TempFolder::Write(from, data);
    fs.CopyFile(from, to, true);
    EXPECT_EQ(TempFolder::Read(to), data);

    TempFolder::Write(to, "keep");
    // The last argument decides about an existing target: true refuses it and keeps its content,
    // false replaces it.
    EXPECT_THROW(fs.CopyFile(from, to, true), Error);
    EXPECT_EQ(TempFolder::Read(to), "keep");
    fs.CopyFile(from, to, false);
    EXPECT_EQ(TempFolder::Read(to), data);

    EXPECT_THROW(fs.CopyFile(dir / "missing", dir / "c.bin", false), Error);
    EXPECT_FALSE(fs.FileExists(dir / "c.bin"));
    EXPECT_THROW(fs.CopyFile(from, dir / "no/such/folder", false), Error);
    // Only a.bin and b.bin remain, so the failed copies created neither a target nor a temporary.
    EXPECT_EQ(dir.EntryCount(), 2u);
}

TEST(Files, MoveNeverReplaces) {
    TempFolder dir;
    FileSystem& fs = FileSystem::Default();
    const std::string a = dir / "a", b = dir / "b";
    TempFolder::Write(a, "A");
    TempFolder::Write(b, "B");
    // A plain POSIX rename would silently replace b, so the move has to refuse an existing target
    // and leave both files alone.
    EXPECT_THROW(fs.MoveFile(a, b), Error);
    EXPECT_EQ(TempFolder::Read(a), "A");
    EXPECT_EQ(TempFolder::Read(b), "B");
    ASSERT_TRUE(fs.RemoveFile(b));
    fs.MoveFile(a, b);
    EXPECT_FALSE(fs.FileExists(a));
    EXPECT_EQ(TempFolder::Read(b), "A");
    // The earlier move took a away, so this one fails for lack of a source.
    EXPECT_THROW(fs.MoveFile(a, dir / "c"), Error);
}

TEST(Files, FoldersAndQueries) {
    TempFolder dir;
    FileSystem& fs = FileSystem::Default();
    const std::string history = dir / "_history";
    fs.CreateFolder(history);
    fs.CreateFolder(history);  // existing: fine
    EXPECT_TRUE(fs.FolderExists(history));
    EXPECT_FALSE(fs.FileExists(history));
    try {
        // Only the last level of a path is created: a is missing, so a/b is an error and a is not
        // made on the way.
        fs.CreateFolder(dir / "a/b");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Ошибка создания каталога " + (dir / "a/b"));
    }
    TempFolder::Write(dir / "file", "x");
    // An existing folder is accepted above, but a file of that name is an error and stays in
    // place.
    EXPECT_THROW(fs.CreateFolder(dir / "file"), Error);
    EXPECT_TRUE(fs.FileExists(dir / "file"));
    EXPECT_FALSE(fs.FolderExists(dir / "file"));

    // The checks below go by index, so they depend on ListFolder returning a fixed order and not
    // whatever order the directory yields.
    const auto entries = fs.ListFolder(dir.path());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "_history");
    EXPECT_TRUE(entries[0].is_folder);
    EXPECT_EQ(entries[1].name, "file");
    EXPECT_FALSE(entries[1].is_folder);
    EXPECT_THROW(fs.ListFolder(dir / "none"), Error);

    EXPECT_TRUE(fs.RemoveFolder(history));
    // Removal reports whether the name is gone, so a second call on a missing folder or file still
    // returns true.
    EXPECT_TRUE(fs.RemoveFolder(history));  // gone already
    EXPECT_TRUE(fs.RemoveFile(dir / "file"));
    EXPECT_TRUE(fs.RemoveFile(dir / "file"));
    EXPECT_EQ(dir.EntryCount(), 0u);
}

TEST(Files, ReadFileLimits) {
    TempFolder dir;
    FileSystem& fs = FileSystem::Default();
    TempFolder::Write(dir / "f", "12345");
    // The limit is inclusive: five bytes pass with a limit of 5, while a limit of 4 throws instead
    // of returning a shortened text.
    EXPECT_EQ(fs.ReadFile(dir / "f", 5), "12345");
    EXPECT_THROW(fs.ReadFile(dir / "f", 4), Error);
    EXPECT_THROW(fs.ReadFile(dir / "missing"), Error);
    EXPECT_THROW(fs.ReadFile(dir.path()), Error);
}

TEST(Files, PathParts) {
    EXPECT_EQ(FolderOf("/srv/data/plant.orv"), "/srv/data");
    // The root keeps its slash; cutting at the last slash alone would give an empty folder name. A
    // bare name yields the current folder, so the result can be used as a path in both cases.
    EXPECT_EQ(FolderOf("/plant.orv"), "/");
    EXPECT_EQ(FolderOf("plant.orv"), ".");
    EXPECT_EQ(FileNameOf("/srv/data/plant.orv"), "plant.orv");
    EXPECT_EQ(FileNameOf("/srv/data/"), "");
    EXPECT_EQ(JoinPath("/srv", "a"), "/srv/a");
    // A slash already at the end is not doubled.
    EXPECT_EQ(JoinPath("/srv/", "a"), "/srv/a");
}

}  // namespace
}  // namespace orvalis
