#pragma once

#include <string>
#include <vector>

namespace orvalis {

// Starting programs and opening documents: the stand-in for the shell's
// "open" and for process creation. Nothing goes through a command
// interpreter. The show mode is the window hint of the caller (the Windows
// SW_ numbers); this host has no such hint, so the real launcher ignores it.
class ProcessLauncher {
public:
    ProcessLauncher() = default;
    ProcessLauncher(const ProcessLauncher&) = delete;
    ProcessLauncher& operator=(const ProcessLauncher&) = delete;
    virtual ~ProcessLauncher();

    // Hands a document, folder, program or address to the desktop's handler
    // (xdg-open) with workFolder as its current folder (empty: ours) and does
    // not wait. Returns false when the handler could not be started.
    virtual bool Open(const std::string& target, const std::string& workFolder, int showMode) = 0;

    // Starts argv[0] with argv as its arguments and workFolder as its current
    // folder (empty: ours). argv[0] without a "/" is looked up on the search
    // path. With wait, blocks until the program ends; without, the program
    // runs on and is reaped in the background. Returns false when the program
    // could not be started (argv empty, no such program, no right).
    virtual bool Start(const std::vector<std::string>& argv, const std::string& workFolder,
                       int showMode, bool wait) = 0;
};

// posix_spawn and waitpid.
class PosixProcessLauncher : public ProcessLauncher {
public:
    bool Open(const std::string& target, const std::string& workFolder, int showMode) override;
    bool Start(const std::vector<std::string>& argv, const std::string& workFolder, int showMode,
               bool wait) override;
};

// The restart of the machine.
class SystemRestart {
public:
    SystemRestart() = default;
    SystemRestart(const SystemRestart&) = delete;
    SystemRestart& operator=(const SystemRestart&) = delete;
    virtual ~SystemRestart();

    // Asks the system to restart. The result is not reported: without the
    // right to restart nothing happens.
    virtual void Restart() = 0;
};

// "systemctl reboot" through a launcher.
class SystemctlRestart : public SystemRestart {
public:
    explicit SystemctlRestart(ProcessLauncher& launcher) : launcher_(launcher) {}
    void Restart() override;

private:
    ProcessLauncher& launcher_;
};

}  // namespace orvalis
