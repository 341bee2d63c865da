/*
 * Keeps one program-wide project pointer, null until the setter stores one.
 */
#include "server/engine/object_project.h"

#include <atomic>

namespace orvalis {

namespace {
std::atomic<TObjectProject*> registered_project{nullptr};
}

TObjectProject* ObjectProject() { return registered_project.load(); }

// Replaces any earlier registration without freeing that project.
void SetObjectProject(TObjectProject* Project) { registered_project.store(Project); }

}  // namespace orvalis
