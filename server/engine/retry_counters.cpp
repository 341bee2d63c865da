/*
 * Builds a chain of depth counters, each owning the next, and tests a raised count against its
 * limit.
 */
#include "server/engine/retry_counters.h"

namespace orvalis {

TRecurseClass::TRecurseClass(int Depth) {
    // Depth 3 makes three counters, for 3, 2 and 1; the last has no Next.
    if (Depth >= 2) Next = std::make_unique<TRecurseClass>(Depth - 1);
}

TRecurseClass::~TRecurseClass() = default;

bool TRecurseClass::Enter() {
    ++Count;
    return CanEnter();
}

void TRecurseClass::Leave() { Count = Count > 0 ? Count - 1 : 0; }

bool TRecurseClass::CanEnter() const { return Count <= Max; }

TRecurseClass* TRecurseClass::GetItem(int Index) {
    TRecurseClass* item = Index < 0 ? nullptr : this;
    for (int i = 0; item && i < Index; ++i) item = item->Next.get();
    return item;
}

}  // namespace orvalis
