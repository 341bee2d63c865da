#pragma once

#include <mutex>
#include <string>

#include "server/engine/link_interfaces.h"
#include "server/engine/object.h"
#include "server/engine/object_registry.h"
#include "server/engine/project_tree.h"

namespace orvalis::test {

// An object in the group of `path` (groups made as needed), listed there.
inline TTreeNodeData* AddObject(const std::string& path, const std::string& name, int port = 0) {
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    auto* object = new TTreeNodeData();
    object->SetPath(path);
    object->SetName(name);
    if (port > 0) object->SetPort(port);
    object->GroupNode()->Data()->Add(object);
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
