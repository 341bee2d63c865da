#include "tests/support/object_model.h"

#include <mutex>

#include "platform/files.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/program_port_lists.h"

namespace orvalis::test {

TTestProject::TTestProject() : tree(&own_tree_) { ClearTree(); }

TTestProject::~TTestProject() { own_tree_.Clear(); }

void TTestProject::ClearTree() {
    tree->Clear();
    root = tree->AddFirst(file_name.empty() ? std::string() : FileNameOf(file_name));
    tree->SetStateIndex(root, siProject);
    tree->SetImages(root, NoImage, NoImage);
    tree->SetData(root, new TTreeNodeDataList(false));
    tree->Select(root);
}

ScopedObjectModel::ScopedObjectModel(const std::string& FreePortsText) {
    {
        std::lock_guard<std::mutex> guard(PortListLock());
        ExternalPorts = new TIntList;
        UnknownObjectsPortList = new TIntList;
        FreePorts = new TIntList(TIntList::CreateFromText(FreePortsText));
    }
    ObjectRegistry = new TTreeNodeDataList(true);
    ModemList = new TModemList;
    ContextList = new TContextList;
    SetObjectProject(&project_);
}

ScopedObjectModel::~ScopedObjectModel() {
    // The tree goes first: its group lists refer to registered objects.
    project_.OwnTree().Clear();
    project_.root = nullptr;
    delete ContextList;
    ContextList = nullptr;
    delete ModemList;
    ModemList = nullptr;
    TTreeNodeDataList* registry = ObjectRegistry;
    delete registry;
    ObjectRegistry = nullptr;
    SetObjectProject(nullptr);
    std::lock_guard<std::mutex> guard(PortListLock());
    delete FreePorts;
    delete ExternalPorts;
    delete UnknownObjectsPortList;
    FreePorts = ExternalPorts = UnknownObjectsPortList = nullptr;
}

}  // namespace orvalis::test
