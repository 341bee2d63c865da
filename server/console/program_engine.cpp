/*
 * Gives the console one object through which to drive the server controller and the project file,
 * which live behind the engine-wide pointers ServerController and Project. Construction creates
 * these objects and destruction frees them; in between, most methods simply forward to one of the
 * two and rely on its pointer being set. EndServing is the step for the program's end, run while
 * the controller still exists. LocalPort and ComPortNumber turn a link into the number that the
 * object table prints.
 */
#include "server/console/program_engine.h"

#include "platform/tcp_listener.h"
#include "server/engine/context_info.h"
#include "server/engine/engine_objects.h"
#include "server/engine/modbus_device.h"
#include "server/engine/orv_project_file.h"
#include "server/engine/rs485_device.h"
#include "server/engine/server_controller.h"
#include "server/engine/traffic_info.h"

namespace orvalis {

// The destructor releases these three groups in the opposite order, so a new step here needs its
// counterpart at the mirrored place there.
ProgramEngine::ProgramEngine() {
    CreateDeviceRegistry();
    CreateProjectFile();
    CreateEngineObjects();
    // The console's housekeeping timer comes last, stopped.
    cleanup_ = CreateService<TThreadTimer>();
}

ProgramEngine::~ProgramEngine() {
    try {
        cleanup_.reset();
    } catch (...) {
        // Exit goes on whatever one release does.
    }
    // The window has released the tree; the project forgets it.
    if (Project != nullptr) Project->SetTreeView(nullptr);
    // Last created, first freed: each group goes while those created before it still exist.
    FreeEngineObjects();
    FreeProjectFile();
    FreeDeviceRegistry();
}

TServiceState ProgramEngine::ServerState() const { return ServerController->State(); }

void ProgramEngine::StartServer() { ServerController->Start(); }

void ProgramEngine::StopServer() { ServerController->Stop(); }

void ProgramEngine::EndServing(std::chrono::steady_clock::time_point began) {
    if (ServerController != nullptr) {
        // Set before Terminate, so that the stop knows its limit from the beginning. With 30 s for
        // the whole and 4 s kept back, the server has until 26 s after `began`; if this call comes
        // 10 s after it, 16 s are left.
        ServerController->Server().SetStopBy(began + StopBound - AfterServing);
        // As at the program's exit: a running server goes through its
        // stopping, which closes every connection and waits for their
        // threads. The wait runs the main thread's calls meanwhile.
        ServerController->Terminate();
        ServerController->WaitFor();
    }
    // Comes after WaitFor, when the connections have ended and their counts no longer change. It
    // runs even without a controller, and a failure does not stop the program's exit.
    try {
        FinishStatistics();
    } catch (...) {
        // The file keeps its last good state.
    }
}

void ProgramEngine::Log(const std::string& text) { ServerController->Log(text); }

// A controller that does not exist counts as an empty queue, so a loop that drains the journal
// simply ends.
bool ProgramEngine::TakeLogLine(std::string& line) {
    return ServerController != nullptr && ServerController->TakeLogLine(line);
}

void ProgramEngine::SetOnServerStateChange(std::function<void()> handler) {
    ServerController->OnStateChange = std::move(handler);
}

void ProgramEngine::SetOnLog(std::function<void()> handler) { ServerController->OnLog = std::move(handler); }

// The timer belongs to the controller; the reference must not be kept beyond the controller's
// life.
TThreadTimer& ProgramEngine::SupervisorTimer() { return *ServerController->Timer; }

void ProgramEngine::CloseLink(TCloseLinkKind kind, TTreeNodeData* object) {
    ServerController->CloseLink(kind, object);
}

TORVProjectFile& ProgramEngine::ProjectFile() { return *Project; }

void ProgramEngine::SetTreeView(TProjectTree* tree) { Project->SetTreeView(tree); }

TTreeNode* ProgramEngine::RootNode() const { return Project->RootNode(); }

void ProgramEngine::SetModemTable(TModemTable* table) { Project->SetModemTable(table); }

bool ProgramEngine::Load(const std::string& fileName) { return Project->Load(fileName); }

std::string ProgramEngine::StoppedLoad() const { return Project->StoppedLoad(); }

// The empty name stands for the project's present one, so SaveAs with an empty text does the same
// as this.
bool ProgramEngine::Save() { return Project->Save(""); }

bool ProgramEngine::SaveAs(const std::string& fileName) { return Project->Save(fileName); }

std::string ProgramEngine::FileName() const { return Project->FileName(); }

void ProgramEngine::SetFileName(const std::string& fileName) { Project->SetFileName(fileName); }

bool ProgramEngine::History() const { return Project->History(); }

void ProgramEngine::SetHistory(bool value) { Project->SetHistory(value); }

bool ProgramEngine::AutoSave() const { return Project->AutoSave(); }

void ProgramEngine::SetAutoSave(bool value) { Project->SetAutoSave(value); }

bool ProgramEngine::Modified() const { return Project->Modified(); }

void ProgramEngine::SetModified(bool value) { Project->SetModified(value); }

bool ProgramEngine::AdminMode() const { return Project->AdminMode(); }

bool ProgramEngine::CheckAdminPassword(const std::string& password) {
    return Project->CheckAdminPassword(password);
}

void ProgramEngine::ClearTree() { Project->ClearTree(); }

std::string ProgramEngine::UnknownObjectPath() const { return Project->UnknownObjectPath(); }

std::int32_t ProgramEngine::RefreshTime() const { return Project->RefreshTime(); }

std::int32_t ProgramEngine::MaxLogCount() const { return Project->MaxLogCount(); }

std::int32_t ProgramEngine::MaxFrameCount() const { return Project->MaxFrameCount(); }

// The cast gives null both for a null connection and for one that is not a TContextInfo, so either
// yields 0, as does a context without its IdContext. The object table joins this number to the
// modem's: COM port 3 and local port 5001 show as "COM3\5001".
std::int32_t ProgramEngine::LocalPort(TLinkContext* connection) const {
    auto* context = dynamic_cast<TContextInfo*>(connection);
    if (context == nullptr || !context->IdContext()) return 0;
    return context->IdContext()->LocalPort();
}

// A null device gives 0, so callers need not check for a modem first.
std::int32_t ProgramEngine::ComPortNumber(TCustomModBusDevice* device) const {
    return device == nullptr ? 0 : static_cast<std::int32_t>(device->Info().Port());
}

}  // namespace orvalis
