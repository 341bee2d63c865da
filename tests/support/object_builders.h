#pragma once

#include <mutex>
#include <string>

#include "server/engine/link_interfaces.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/project_tree.h"

namespace orvalis::test {

// What AddObject sets besides the group and the name.
struct ObjectFields {
    std::string id = NoIdentifier;
    int port = 0;  // an internal port taken from FreePorts; 0 for none
    std::string phone1 = "";
    std::string phone2 = "";
};

// An object in the group of `path` (groups made as needed), listed there in
// name order, as the console's editing adds one.
inline TTreeNodeData* AddObject(const std::string& path, const std::string& name,
                                const ObjectFields& fields = {}) {
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    auto* object = new TTreeNodeData();
    object->SetPath(path);
    object->SetName(name);
    object->SetId(fields.id);
    object->SetPort(fields.port);
    if (!fields.phone1.empty() || !fields.phone2.empty()) {
        object->PhoneBook.SetPhone1(fields.phone1);
        object->PhoneBook.SetPhone2(fields.phone2);
    }
    if (TTreeNode* node = object->GroupNode()) {
        node->Data()->Add(object);
        node->Data()->Sort(CompareObjectNames);
    }
    return object;
}

// A connection as an object's links see it: only its presence counts (it
// keeps an unknown object from being removed as idle).
class StandInContext final : public TLinkContext {
public:
    void SetState(TContextState) override {}
    TTreeNodeData* GetObject() const override { return nullptr; }
    void SetObject(TTreeNodeData*) override {}
};

}  // namespace orvalis::test
