#pragma once

#include "server/console/console_engine.h"
#include "server/engine/object_project.h"
#include "server/engine/object_registry.h"

#include <memory>

namespace orvalis {

// The engine-wide objects behind ConsoleEngine: it creates them (and the
// console's housekeeping timer) in their order and frees them in theirs.
// The project part holds the project's settings, file name and tree root;
// reading and writing project files is not part of this build yet: loading
// an existing file raises an error that says so, and saving writes nothing.
//
// It also registers itself as the object model's project. Create it in the
// main thread after a main thread has been installed, and free it after the
// window.
class ProgramEngine : public ConsoleEngine, public TObjectProject {
public:
    ProgramEngine();
    ~ProgramEngine() override;

    TServiceState ServerState() const override;
    void StartServer() override;
    void StopServer() override;
    void Log(const std::string& text) override;
    bool TakeLogLine(std::string& line) override;
    void SetOnServerStateChange(std::function<void()> handler) override;
    void SetOnLog(std::function<void()> handler) override;
    TThreadTimer& SupervisorTimer() override;
    void CloseLink(TCloseLinkKind kind, TTreeNodeData* object) override;

    void SetTreeView(TProjectTree* tree) override;
    TTreeNode* RootNode() const override { return root_; }
    bool Load(const std::string& fileName) override;
    bool Save() override;
    std::string FileName() const override { return file_name_; }
    void SetFileName(const std::string& fileName) override;
    bool History() const override { return history_; }
    void SetHistory(bool value) override;
    bool AutoSave() const override { return auto_save_; }
    void SetAutoSave(bool value) override { auto_save_ = value; }
    bool Modified() const override { return modified_; }
    bool AdminMode() const override { return admin_mode_; }
    std::int32_t RefreshTime() const override { return refresh_time_; }
    std::int32_t MaxLogCount() const override { return max_log_count_; }
    std::int32_t MaxFrameCount() const override { return max_frame_count_; }
    TThreadTimer& CleanupTimer() override { return *cleanup_; }
    std::int32_t LocalPort(TLinkContext* connection) const override;
    std::int32_t ComPortNumber(TCustomModBusDevice* device) const override;

    // TObjectProject.
    bool TrafficEnabled() const override { return false; }
    std::string UnknownObjectPath() const override { return DefaultUnknownObjectPath; }
    TProjectTree* TreeView() const override { return tree_; }

    // Settings a test or a later dialog sets.
    void SetModified(bool value) { modified_ = value; }
    void SetAdminMode(bool value) { admin_mode_ = value; }
    void SetRefreshTime(std::int32_t value) { refresh_time_ = value; }
    void SetMaxLogCount(std::int32_t value) { max_log_count_ = value; }
    void SetMaxFrameCount(std::int32_t value) { max_frame_count_ = value; }

private:
    void ClearTree();
    void RenameRoot();

    std::unique_ptr<TThreadTimer> cleanup_;

    TProjectTree* tree_ = nullptr;
    TTreeNode* root_ = nullptr;
    std::string file_name_;
    bool history_ = false;
    bool auto_save_ = false;
    bool modified_ = false;
    bool admin_mode_ = false;
    std::int32_t refresh_time_ = DefaultRefreshTime;
    std::int32_t max_log_count_ = 300;
    std::int32_t max_frame_count_ = 300;
};

}  // namespace orvalis
