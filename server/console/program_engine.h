#pragma once

#include "server/engine/modem_table.h"
#include "server/engine/server_controller.h"
#include "server/engine/thread_service.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvalis {

class TCustomModBusDevice;
class TLinkContext;
class TORVProjectFile;
class TProjectTree;
class TTreeNode;
class TTreeNodeData;

// What the console drives of the engine-wide objects beyond the object
// model: the server controller with its journal queue and supervisor timer,
// the project file object and the console's housekeeping timer. It creates
// them (the project file object, the engine's program-wide objects, then the
// console's housekeeping timer) in their order and frees them in theirs. The
// object registry and the port lists the window reads directly, under their
// locks.
//
// Create it in the main thread after a main thread has been installed, and
// free it after the window. Every method runs in the main thread unless it
// says otherwise.
class ProgramEngine {
public:
    ProgramEngine();
    ProgramEngine(const ProgramEngine&) = delete;
    ProgramEngine& operator=(const ProgramEngine&) = delete;
    ~ProgramEngine();

    // Server controller.
    TServiceState ServerState() const;
    void StartServer();
    void StopServer();
    // The program ends: stops the server and waits until it has closed its
    // connections (every relayed byte counted), running the main thread's
    // calls meanwhile, then writes the statistics one last time: every file
    // that can be written is, and one that cannot gets its journal line.
    // The whole stop, from `began` (a stop signal, the operator's exit) to
    // the program's end, keeps within StopBound: the server's stop is given
    // all of it but AfterServing, which is left for the statistics, the
    // project's save and the release of the engine.
    static constexpr std::chrono::seconds StopBound{30};
    static constexpr std::chrono::seconds AfterServing{4};
    void EndServing(std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now());
    // Queues a journal line; any thread.
    void Log(const std::string& text);
    // Takes the first queued journal line; false when the queue is empty.
    bool TakeLogLine(std::string& line);
    void SetOnServerStateChange(std::function<void()> handler);
    // The handler runs in the main thread after lines were queued.
    void SetOnLog(std::function<void()> handler);
    // The supervisor timer (the table refresh's clock).
    TThreadTimer& SupervisorTimer();
    void CloseLink(TCloseLinkKind kind, TTreeNodeData* object);

    // Project file object. The dialogs work on it directly.
    TORVProjectFile& ProjectFile();
    void SetTreeView(TProjectTree* tree);
    TTreeNode* RootNode() const;
    // Where loading puts the modems and saving finds them (nullptr: none).
    void SetModemTable(TModemTable* table);
    // False when the file does not exist (nothing loaded).
    bool Load(const std::string& fileName);
    // The project whose load a stop cut short (TORVProjectFile::StoppedLoad).
    std::string StoppedLoad() const;
    // Saves under the present name; false when nothing was written (no file
    // name, or not in administrator mode).
    bool Save();
    // Saves under `fileName`, which becomes the project's file name.
    bool SaveAs(const std::string& fileName);
    std::string FileName() const;
    void SetFileName(const std::string& fileName);
    bool History() const;
    void SetHistory(bool value);
    bool AutoSave() const;
    void SetAutoSave(bool value);
    bool Modified() const;
    // With AutoSave on, setting the flag saves at once (and raises what the
    // save raises).
    void SetModified(bool value);
    bool AdminMode() const;
    // Administrator mode := whether `password` is the administrator
    // password; the empty text leaves it.
    bool CheckAdminPassword(const std::string& password);
    // Deletes every node of the tree (freeing the groups' objects) and adds
    // a new project root.
    void ClearTree();
    // The group path of unknown objects.
    std::string UnknownObjectPath() const;
    std::int32_t RefreshTime() const;
    std::int32_t MaxLogCount() const;
    std::int32_t MaxFrameCount() const;

    // The console's housekeeping timer, CleanupTimer.
    TThreadTimer& CleanupTimer() { return *cleanup_; }

    // Of a link: the local TCP port on which an external connection was
    // accepted, and the COM port number of a modem device.
    std::int32_t LocalPort(TLinkContext* connection) const;
    std::int32_t ComPortNumber(TCustomModBusDevice* device) const;

private:
    std::unique_ptr<TThreadTimer> cleanup_;
};

}  // namespace orvalis
