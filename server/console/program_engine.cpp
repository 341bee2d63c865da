#include "server/console/program_engine.h"

#include "platform/error.h"
#include "platform/tcp_listener.h"
#include "server/engine/context_info.h"
#include "server/engine/engine_objects.h"
#include "server/engine/server_controller.h"
#include "server/engine/project_tree.h"
#include "server/engine/tree_node_data.h"

#include <filesystem>

namespace orvalis {
namespace {

std::string FilePart(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

}  // namespace

ProgramEngine::ProgramEngine() {
    CreateEngineObjects();
    // The console's housekeeping timer comes last, stopped.
    cleanup_ = CreateService<TThreadTimer>();
    SetObjectProject(this);
}

ProgramEngine::~ProgramEngine() {
    try {
        cleanup_.reset();
    } catch (...) {
        // Exit goes on whatever one release does.
    }
    ClearTree();
    tree_ = nullptr;
    SetObjectProject(nullptr);
    FreeEngineObjects();
}

TServiceState ProgramEngine::ServerState() const { return ServerController->State(); }

void ProgramEngine::StartServer() { ServerController->Start(); }

void ProgramEngine::StopServer() { ServerController->Stop(); }

void ProgramEngine::Log(const std::string& text) { ServerController->Log(text); }

bool ProgramEngine::TakeLogLine(std::string& line) {
    return ServerController != nullptr && ServerController->TakeLogLine(line);
}

void ProgramEngine::SetOnServerStateChange(std::function<void()> handler) {
    ServerController->OnStateChange = std::move(handler);
}

void ProgramEngine::SetOnLog(std::function<void()> handler) { ServerController->OnLog = std::move(handler); }

TThreadTimer& ProgramEngine::SupervisorTimer() { return *ServerController->Timer; }

void ProgramEngine::CloseLink(TCloseLinkKind kind, TTreeNodeData* object) {
    ServerController->CloseLink(kind, object);
}

void ProgramEngine::ClearTree() {
    if (tree_ == nullptr) return;
    tree_->Clear();
    root_ = nullptr;
}

void ProgramEngine::SetTreeView(TProjectTree* tree) {
    ClearTree();
    tree_ = tree;
    if (tree_ == nullptr) return;
    root_ = tree_->AddFirst(FilePart(file_name_));
    tree_->SetStateIndex(root_, siProject);
    tree_->SetImages(root_, NoImage, NoImage);
    tree_->SetData(root_, new TTreeNodeDataList(false));
    tree_->Select(root_);
}

void ProgramEngine::RenameRoot() {
    if (tree_ == nullptr || root_ == nullptr) return;
    tree_->SetText(root_, file_name_.empty() ? std::string("noname.orv") : FilePart(file_name_));
}

bool ProgramEngine::Load(const std::string& fileName) {
    if (!std::filesystem::exists(fileName)) return false;
    throw Error("Не удалось открыть файл " + fileName +
                ": чтение проектов не входит в эту сборку программы");
}

bool ProgramEngine::Save() { return false; }

void ProgramEngine::SetFileName(const std::string& fileName) {
    file_name_ = fileName;
    RenameRoot();
}

void ProgramEngine::SetHistory(bool value) {
    history_ = value;
    if (!value || file_name_.empty()) return;
    std::filesystem::path folder = std::filesystem::path(file_name_).parent_path() / "_history";
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return;
    if (!std::filesystem::create_directory(folder, error))
        throw Error("Ошибка создания каталога " + folder.string() + "\\");
}

std::int32_t ProgramEngine::LocalPort(TLinkContext* connection) const {
    auto* context = dynamic_cast<TContextInfo*>(connection);
    if (context == nullptr || !context->IdContext()) return 0;
    return context->IdContext()->LocalPort();
}

std::int32_t ProgramEngine::ComPortNumber(TCustomModBusDevice*) const {
    // The modem's serial settings are not part of this build yet.
    return 0;
}

}  // namespace orvalis
