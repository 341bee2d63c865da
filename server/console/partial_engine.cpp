/*
 * Plays the engine's part in a build without the server: it creates the port lists, registry,
 * modem and context lists and timers, and holds the project root of the tree. The constructor
 * publishes the lists through engine-wide pointers such as ObjectRegistry and ModemList, and the
 * destructor resets those pointers as it frees the objects. Journal lines go through a queue under
 * log_mutex_ from Log to TakeLogLine. Starting, stopping, closing a link and loading an existing
 * project file throw an Error instead of pretending to work.
 */
#include "server/console/partial_engine.h"

#include "platform/error.h"
#include "platform/main_thread.h"
#include "server/engine/program_port_lists.h"
#include "server/engine/project_tree.h"
#include "server/engine/tree_node_data.h"

#include <filesystem>

namespace orvalis {
namespace {

// Keeps only the last path component: "dir/a.orv" gives "a.orv", and an empty path gives an empty
// text.
std::string FilePart(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

}  // namespace

PartialEngine::PartialEngine() {
    // Creation order of the engine-wide objects that exist here.
    ExternalPorts = new TIntList();
    UnknownObjectsPortList = new TIntList();
    FreePorts = new TIntList();
    FreePorts->SetAsText(DefaultFreePorts);
    registry_ = std::make_unique<TTreeNodeDataList>(true);
    ObjectRegistry = registry_.get();
    supervisor_ = CreateService<TThreadTimer>();
    supervisor_->SetInterval(100);
    supervisor_->Start();
    modems_ = std::make_unique<TModemList>();
    ModemList = modems_.get();
    contexts_ = std::make_unique<TContextList>();
    ContextList = contexts_.get();
    cleanup_ = CreateService<TThreadTimer>();
    SetObjectProject(this);
}

PartialEngine::~PartialEngine() {
    // Exit order: the housekeeping timer first, the lists, the timers'
    // threads, then the registry (which frees the objects left in it).
    cleanup_.reset();
    // Each engine-wide pointer of an owned list is reset before the list is destroyed, so whatever
    // reads it meanwhile finds null and not a dying object.
    ContextList = nullptr;
    contexts_.reset();
    ModemList = nullptr;
    modems_.reset();
    supervisor_.reset();
    // The tree goes while the registry and the object project are still in place, so what its
    // nodes release can still reach both. A tree still attached here must be alive;
    // SetTreeView(nullptr) detaches it beforehand.
    ClearTree();
    SetObjectProject(nullptr);
    ObjectRegistry = nullptr;
    registry_.reset();
    delete FreePorts;
    FreePorts = nullptr;
    delete ExternalPorts;
    ExternalPorts = nullptr;
    delete UnknownObjectsPortList;
    UnknownObjectsPortList = nullptr;
}

// The state is stored first, so a handler that asks for it sees the new value.
void PartialEngine::SetState(TServiceState state) {
    state_ = state;
    on_state_change_();
}

void PartialEngine::StartServer() {
    throw Error("Сервер не входит в эту сборку программы: запуск невозможен");
}

void PartialEngine::StopServer() {
    throw Error("Сервер не входит в эту сборку программы: остановка невозможна");
}

void PartialEngine::Log(const std::string& text) {
    {
        std::lock_guard<std::mutex> guard(log_mutex_);
        log_queue_.push_back(text);
    }
    // The queue lock is already released here. Without a handler the line just stays queued until
    // TakeLogLine fetches it. One call is posted per line, so after two quick lines a handler that
    // drains the queue finds it empty on its second run.
    if (!on_log_) return;
    // Never waits for the main thread: the caller may hold the registry lock.
    if (std::shared_ptr<MainThread> main = MainThread::Installed())
        main->Post([this] { on_log_(); });
}

bool PartialEngine::TakeLogLine(std::string& line) {
    std::lock_guard<std::mutex> guard(log_mutex_);
    if (log_queue_.empty()) return false;
    line = std::move(log_queue_.front());
    log_queue_.pop_front();
    return true;
}

void PartialEngine::SetOnServerStateChange(std::function<void()> handler) {
    on_state_change_ = std::move(handler);
}

void PartialEngine::SetOnLog(std::function<void()> handler) { on_log_ = std::move(handler); }

void PartialEngine::CloseLink(TCloseLinkKind, TTreeNodeData*) {
    throw Error("Сервер не входит в эту сборку программы: соединений нет");
}

// Leaves the tree attached but without a root, and RenameRoot does nothing until SetTreeView adds
// one.
void PartialEngine::ClearTree() {
    if (tree_ == nullptr) return;
    tree_->Clear();
    root_ = nullptr;
}

// Empties the previous tree before switching; nullptr only detaches. A new tree gets its root at
// once, with a data list that this class keeps no pointer to.
void PartialEngine::SetTreeView(TProjectTree* tree) {
    ClearTree();
    tree_ = tree;
    if (tree_ == nullptr) return;
    root_ = tree_->AddFirst(FilePart(file_name_));
    tree_->SetStateIndex(root_, siProject);
    tree_->SetImages(root_, NoImage, NoImage);
    tree_->SetData(root_, new TTreeNodeDataList(false));
    tree_->Select(root_);
}

void PartialEngine::RenameRoot() {
    if (tree_ == nullptr || root_ == nullptr) return;
    tree_->SetText(root_, file_name_.empty() ? std::string("noname.orv") : FilePart(file_name_));
}

// Never returns true: a file that does not exist gives false, and one that does gives an Error, so
// a caller cannot take the project for loaded.
bool PartialEngine::Load(const std::string& fileName) {
    if (!std::filesystem::exists(fileName)) return false;
    throw Error("Не удалось открыть файл " + fileName +
                ": чтение проектов не входит в эту сборку программы");
}

bool PartialEngine::Save() { return false; }

void PartialEngine::SetFileName(const std::string& fileName) {
    file_name_ = fileName;
    RenameRoot();
}

// The flag is stored before the folder is tried, so it stays set even when the Error is thrown.
// For "work/a.orv" the folder is "work/_history"; without a file name none is made.
void PartialEngine::SetHistory(bool value) {
    history_ = value;
    if (!value || file_name_.empty()) return;
    std::filesystem::path folder = std::filesystem::path(file_name_).parent_path() / "_history";
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return;
    if (!std::filesystem::create_directory(folder, error))
        throw Error("Ошибка создания каталога " + folder.string() + "\\");
}

// Gives 0 for whatever connection, the same answer ProgramEngine::LocalPort has for a link without
// a known port.
std::int32_t PartialEngine::LocalPort(TLinkContext*) const { return 0; }

std::int32_t PartialEngine::ComPortNumber(TCustomModBusDevice*) const { return 0; }

}  // namespace orvalis
