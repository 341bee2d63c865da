/*
 * Starts programs with posix_spawn and reaps each one with waitpid, either in the calling thread
 * or in a detached one. Open and Restart are fixed command lines passed to Start. The exit status
 * is dropped, so a true result means that the program started, not that it succeeded.
 */
#include "platform/process_launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace orvalis {

ProcessLauncher::~ProcessLauncher() = default;
SystemRestart::~SystemRestart() = default;

namespace {

void WaitFor(pid_t pid) {
    int status = 0;
    // A signal only interrupts the wait, so it is repeated; any other error ends the loop.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool PosixProcessLauncher::Start(const std::vector<std::string>& argv,
                                 const std::string& workFolder, int /*showMode*/, bool wait) {
    if (argv.empty() || argv[0].empty()) return false;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers refer to the strings in argv, which outlive the spawn call.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // The spawned program finds the end of its arguments by this null pointer.
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workFolder.c_str());
    // The started program inherits none of our descriptors but the standard three.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // Signal dispositions and mask of a thread of ours must not leak into it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Without these flags the mask and the default set stored above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const bool searchPath = argv[0].find('/') == std::string::npos;
    int rc = searchPath ? ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ)
                        : ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // The spawn functions return the error number itself instead of setting errno.
    if (rc != 0) return false;

    if (wait) {
        WaitFor(pid);
    } else {
        // Nobody waits for it, yet it must not stay a zombie.
        std::thread([pid] { WaitFor(pid); }).detach();
    }
    return true;
}

bool PosixProcessLauncher::Open(const std::string& target, const std::string& workFolder,
                                int showMode) {
    // The target is an argument of its own, so blanks or quotes in it need no escaping.
    return Start({"xdg-open", target}, workFolder, showMode, false);
}

void SystemctlRestart::Restart() { launcher_.Start({"systemctl", "reboot"}, "", 0, true); }

}  // namespace orvalis
