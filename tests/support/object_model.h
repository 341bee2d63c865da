#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/engine/object_project.h"
#include "server/engine/traffic_info.h"
#include "tests/support/memory_tree.h"

namespace orvalis::test {

// A project as the object model sees it, with settings a test sets freely
// and an in-memory tree whose root node is built as the project file builds
// it (state image siProject, the file-name part as text, a root list).
class TTestProject final : public TObjectProject {
public:
    TTestProject();
    ~TTestProject();

    bool TrafficEnabled() const override { return traffic_enabled; }
    std::string UnknownObjectPath() const override { return unknown_object_path; }
    std::int32_t RefreshTime() const override { return refresh_time; }
    std::string FileName() const override { return file_name; }
    TProjectTree* TreeView() const override { return tree; }
    TTreeNode* RootNode() const override { return root; }
    void Journal(const std::string& Line) override { journal.push_back(Line); }

    // Deletes every node (freeing the objects of every group) and builds a
    // new root node.
    void ClearTree();
    // The tree the project was made with, also while `tree` is taken away.
    TMemoryTree& OwnTree() { return own_tree_; }

    bool traffic_enabled = false;
    std::string unknown_object_path = DefaultUnknownObjectPath;
    std::int32_t refresh_time = DefaultRefreshTime;
    std::string file_name;
    TMemoryTree* tree = nullptr;
    TTreeNode* root = nullptr;
    // The journal lines, oldest first.
    std::vector<std::string> journal;

private:
    TMemoryTree own_tree_;
};

// The program-wide objects for one test, made and freed as the program
// makes and frees them (CreateEngineObjects), FreePorts set from
// FreePortsText, and a TTestProject registered as the project.
class ScopedObjectModel {
public:
    explicit ScopedObjectModel(const std::string& FreePortsText = "1000..1020");
    ~ScopedObjectModel();
    ScopedObjectModel(const ScopedObjectModel&) = delete;
    ScopedObjectModel& operator=(const ScopedObjectModel&) = delete;

    TTestProject& Project() { return project_; }
    // The project's tree.
    TMemoryTree& Tree() { return project_.OwnTree(); }

private:
    TTestProject project_;
};

// Sends the statistics file through Files for the object's life and puts
// the default file system back however the test ends, a failed check
// included. Files must outlive the object.
class ScopedTrafficFileSystem {
public:
    explicit ScopedTrafficFileSystem(FileSystem& Files) { SetTrafficFileSystem(&Files); }
    ~ScopedTrafficFileSystem() { SetTrafficFileSystem(nullptr); }
    ScopedTrafficFileSystem(const ScopedTrafficFileSystem&) = delete;
    ScopedTrafficFileSystem& operator=(const ScopedTrafficFileSystem&) = delete;
};

}  // namespace orvalis::test
