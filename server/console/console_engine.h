#pragma once

#include "server/engine/modem_table.h"
#include "server/engine/server_controller.h"
#include "server/engine/thread_service.h"

#include <cstdint>
#include <functional>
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
// the project file object and the console's housekeeping timer. The program
// implements it over the real objects (program_engine.h); it keeps the
// window's code to the few operations it needs.
//
// Every method runs in the main thread unless it says otherwise.
class ConsoleEngine {
public:
    ConsoleEngine() = default;
    ConsoleEngine(const ConsoleEngine&) = delete;
    ConsoleEngine& operator=(const ConsoleEngine&) = delete;
    virtual ~ConsoleEngine();

    // Server controller.
    virtual TServiceState ServerState() const = 0;
    virtual void StartServer() = 0;
    virtual void StopServer() = 0;
    // Queues a journal line; any thread.
    virtual void Log(const std::string& text) = 0;
    // Takes the first queued journal line; false when the queue is empty.
    virtual bool TakeLogLine(std::string& line) = 0;
    virtual void SetOnServerStateChange(std::function<void()> handler) = 0;
    // The handler runs in the main thread after lines were queued.
    virtual void SetOnLog(std::function<void()> handler) = 0;
    // The supervisor timer (the table refresh's clock).
    virtual TThreadTimer& SupervisorTimer() = 0;
    virtual void CloseLink(TCloseLinkKind kind, TTreeNodeData* object) = 0;

    // Project file object. The dialogs work on it directly.
    virtual TORVProjectFile& ProjectFile() = 0;
    virtual void SetTreeView(TProjectTree* tree) = 0;
    virtual TTreeNode* RootNode() const = 0;
    // Where loading puts the modems and saving finds them (nullptr: none).
    virtual void SetModemTable(TModemTable* table) = 0;
    // False when the file does not exist (nothing loaded).
    virtual bool Load(const std::string& fileName) = 0;
    // Saves under the present name; false when nothing was written (no file
    // name, or not in administrator mode).
    virtual bool Save() = 0;
    // Saves under `fileName`, which becomes the project's file name.
    virtual bool SaveAs(const std::string& fileName) = 0;
    virtual std::string FileName() const = 0;
    virtual void SetFileName(const std::string& fileName) = 0;
    virtual bool History() const = 0;
    virtual void SetHistory(bool value) = 0;
    virtual bool AutoSave() const = 0;
    virtual void SetAutoSave(bool value) = 0;
    virtual bool Modified() const = 0;
    // With AutoSave on, setting the flag saves at once (and raises what the
    // save raises).
    virtual void SetModified(bool value) = 0;
    virtual bool AdminMode() const = 0;
    // Administrator mode := whether `password` is the administrator
    // password; the empty text leaves it.
    virtual bool CheckAdminPassword(const std::string& password) = 0;
    // Deletes every node of the tree (freeing the groups' objects) and adds
    // a new project root.
    virtual void ClearTree() = 0;
    // The group path of unknown objects.
    virtual std::string UnknownObjectPath() const = 0;
    virtual std::int32_t RefreshTime() const = 0;
    virtual std::int32_t MaxLogCount() const = 0;
    virtual std::int32_t MaxFrameCount() const = 0;

    // The console's housekeeping timer, CleanupTimer.
    virtual TThreadTimer& CleanupTimer() = 0;

    // Of a link: the local TCP port on which an external connection was
    // accepted, and the COM port number of a modem device.
    virtual std::int32_t LocalPort(TLinkContext* connection) const = 0;
    virtual std::int32_t ComPortNumber(TCustomModBusDevice* device) const = 0;
};

}  // namespace orvalis
