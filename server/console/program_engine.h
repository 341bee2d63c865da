#pragma once

#include "server/console/console_engine.h"

#include <memory>

namespace orvalis {

// The engine-wide objects behind ConsoleEngine: it creates them (the
// project file object, the engine's program-wide objects, then the
// console's housekeeping timer) in their order and frees them in theirs.
// Create it in the main thread after a main thread has been installed, and
// free it after the window.
class ProgramEngine : public ConsoleEngine {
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

    TORVProjectFile& ProjectFile() override;
    void SetTreeView(TProjectTree* tree) override;
    TTreeNode* RootNode() const override;
    void SetModemTable(TModemTable* table) override;
    bool Load(const std::string& fileName) override;
    bool Save() override;
    bool SaveAs(const std::string& fileName) override;
    std::string FileName() const override;
    void SetFileName(const std::string& fileName) override;
    bool History() const override;
    void SetHistory(bool value) override;
    bool AutoSave() const override;
    void SetAutoSave(bool value) override;
    bool Modified() const override;
    void SetModified(bool value) override;
    bool AdminMode() const override;
    bool CheckAdminPassword(const std::string& password) override;
    void ClearTree() override;
    std::string UnknownObjectPath() const override;
    std::int32_t RefreshTime() const override;
    std::int32_t MaxLogCount() const override;
    std::int32_t MaxFrameCount() const override;
    TThreadTimer& CleanupTimer() override { return *cleanup_; }
    std::int32_t LocalPort(TLinkContext* connection) const override;
    std::int32_t ComPortNumber(TCustomModBusDevice* device) const override;

private:
    std::unique_ptr<TThreadTimer> cleanup_;
};

}  // namespace orvalis
