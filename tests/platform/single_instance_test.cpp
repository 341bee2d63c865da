/*
 * Checks locks that let one holder at a time own a name in a folder, or a folder itself, across
 * processes. Rivals are made by fork: a short child tries the lock and answers through its exit
 * status, while a long-lived child takes it, reports through a pipe and waits to be killed. The
 * lock has to vanish with its holder, even one that had no chance to clean up. Other tests cover
 * locks that cannot be checked and the choice of the default folder from the environment.
 */
#include "platform/single_instance.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_folder.h"

namespace orvalis {
namespace {

using test::TempFolder;

constexpr const char* kName = "Message from Orvalis";

// Runs `body` in a child process and returns its exit status.
template <typename Body>
int InChild(Body body) {
    const pid_t pid = ::fork();
    // _exit() ends the child without running exit handlers or flushing stdio buffers copied from
    // the parent, which could print test output twice.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Gives -1 when the child was killed by a signal. An exit status carries only eight bits, so
    // body should return 0 to 255; the tests use 7 for yes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, SecondHolderIsRefusedInProcessAndInChild) {
    TempFolder dir;
    {
        SingleInstance first(kName, dir.path());
        ASSERT_TRUE(first.Holds()) << first.error();
        EXPECT_FALSE(first.AlreadyRunning());
        EXPECT_EQ(first.path(), dir / "Message_from_Orvalis.lock");

        // The lock must conflict within one process as well, which fcntl() record locks would not
        // do, as they belong to the process.
        SingleInstance second(kName, dir.path());
        EXPECT_TRUE(second.AlreadyRunning());
        EXPECT_FALSE(second.Holds());

        SingleInstance other("Another name", dir.path());
        EXPECT_FALSE(other.AlreadyRunning());

        EXPECT_EQ(InChild([&] { return SingleInstance(kName, dir.path()).AlreadyRunning() ? 7 : 1; }),
                  7);
    }
    // Released with its holder.
    EXPECT_EQ(InChild([&] { return SingleInstance(kName, dir.path()).Holds() ? 7 : 1; }), 7);
}

TEST(SingleInstance, LockDiesWithAKilledHolder) {
    TempFolder dir;
    // The pipe puts the two processes in order: the parent's read blocks until the child has tried
    // the lock, so the check afterwards cannot run too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        SingleInstance held(kName, dir.path());
        const char c = held.Holds() ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        for (;;) ::pause();  // until killed
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(c, 'y');
    EXPECT_TRUE(SingleInstance(kName, dir.path()).AlreadyRunning());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The child has been reaped by now, so its descriptors are closed and the lock must be free
    // without any retry.
    SingleInstance after(kName, dir.path());
    EXPECT_TRUE(after.Holds());
    EXPECT_FALSE(after.AlreadyRunning());
}

TEST(SingleInstance, UncheckableLockCountsAsFirstCopy) {
    TempFolder dir;
    // A third state besides holding and being refused: both answers are false and error() says
    // why. A caller must not take "not already running" to mean that the lock is held.
    SingleInstance lock(kName, dir / "missing/folder");
    EXPECT_FALSE(lock.AlreadyRunning());
    EXPECT_FALSE(lock.Holds());
    EXPECT_FALSE(lock.error().empty());
    EXPECT_FALSE(SingleInstance::DefaultFolder().empty());
}

// Sets an environment variable for the object's life and restores it.
class EnvScope {
public:
    EnvScope(const char* name, const char* value) : name_(name) {
        // The old value is copied because a later setenv() may invalidate the pointer getenv()
        // returned. An empty optional means the variable was unset, which differs from set but
        // empty.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvScope() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the uses here pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

bool IsDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder must be the same for every copy of the user, whatever
// temporary folder each was started with.
TEST(SingleInstance, DefaultFolderIsTheUsersRuntimeFolder) {
    TempFolder runtime;
    ::chmod(runtime.path().c_str(), 0700);
    TempFolder other;
    const std::string uid = std::to_string(::geteuid());
    const std::string run = "/run/user/" + uid;
    // For user id 1000 this is /run/user/1000 if that folder exists, else /tmp/orvalis-1000.
    const std::string fallback = IsDir(run) ? run : "/tmp/orvalis-" + uid;
    TempFolder open;
    ::chmod(open.path().c_str(), 0777);
    struct Case {
        const char* name;
        const char* xdg;
        std::string expected;
    };
    const Case cases[] = {
        {"runtime folder set", runtime.path().c_str(), runtime.path()},
        {"runtime folder unset", nullptr, fallback},
        {"runtime folder others may write", open.path().c_str(), fallback},
        {"runtime folder relative", "relative/folder", fallback},
    };
    for (const Case& c : cases) {
        EnvScope xdg("XDG_RUNTIME_DIR", c.xdg);
        // Points at a folder that no case expects, so a result that followed TMPDIR would fail.
        EnvScope tmp("TMPDIR", other.path().c_str());
        EXPECT_EQ(SingleInstance::DefaultFolder(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace orvalis

namespace orvalis {
namespace {

// A folder's lock: busy for a second holder in the process and in another
// one, free again once its holder goes or is killed, and never a folder
// made where there is none. The folder holds nothing more afterwards.
TEST(FileLock, AFoldersLockIsHeldByOneAndDiesWithAKilledHolder) {
    TempFolder dir;
    {
        FileLock first(dir.path());
        ASSERT_TRUE(first.Holds()) << first.error();
        FileLock second(dir.path());
        EXPECT_TRUE(second.Busy());
        EXPECT_FALSE(second.Holds());
        EXPECT_EQ(InChild([&] { return FileLock(dir.path()).Busy() ? 7 : 1; }), 7);
    }
    EXPECT_TRUE(FileLock(dir.path()).Holds());

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        FileLock held(dir.path());
        const char c = held.Holds() ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        for (;;) ::pause();  // until killed
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(c, 'y');
    EXPECT_TRUE(FileLock(dir.path()).Busy());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(FileLock(dir.path()).Holds());

    // A missing folder is neither held nor busy, so callers have to look at error() to tell it
    // from a free one.
    FileLock missing(dir / "missing");
    EXPECT_FALSE(missing.Holds());
    EXPECT_FALSE(missing.Busy());
    EXPECT_FALSE(missing.error().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    // The lock leaves no file behind in the folder, even after a holder was killed.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace orvalis
