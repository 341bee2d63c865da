/*
 * Builds the project's root node and ties the lifetime of the engine's global objects to a scope.
 * The project member is complete before the engine objects are made, and is destroyed after they
 * are freed.
 */
#include "tests/support/object_model.h"

#include <mutex>

#include "platform/files.h"
#include "server/engine/engine_objects.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/program_port_lists.h"
#include "server/engine/traffic_info.h"

namespace orvalis::test {

// The initialiser only takes the address of own_tree_, which is constructed later; ClearTree uses
// it in the body, when it is ready.
TTestProject::TTestProject() : tree(&own_tree_) { ClearTree(); }

TTestProject::~TTestProject() { own_tree_.Clear(); }

void TTestProject::ClearTree() {
    // This frees the old root node, so `root` dangles until the next statement replaces it.
    tree->Clear();
    root = tree->AddFirst(file_name.empty() ? std::string() : FileNameOf(file_name));
    tree->SetStateIndex(root, siProject);
    tree->SetImages(root, NoImage, NoImage);
    tree->SetData(root, new TTreeNodeDataList(false));
    tree->Select(root);
}

ScopedObjectModel::ScopedObjectModel(const std::string& FreePortsText) {
    CreateEngineObjects();
    {
        std::lock_guard<std::mutex> guard(PortListLock());
        FreePorts->SetAsText(FreePortsText);
    }
    SetObjectProject(&project_);
    DiscardPendingStatistics();
}

ScopedObjectModel::~ScopedObjectModel() {
    // The tree goes first: its group lists refer to registered objects.
    project_.OwnTree().Clear();
    // Clearing the tree directly leaves this pointer behind, unlike ClearTree, which makes a new
    // root.
    project_.root = nullptr;
    FreeEngineObjects();
    SetObjectProject(nullptr);
    DiscardPendingStatistics();
}

}  // namespace orvalis::test
