#pragma once

#include <cstdint>
#include <memory>

namespace orvalis {

// One retry counter of a chain: Enter raises the depth and says whether it
// is still within Max; every Enter is paired with one Leave. The counters
// bound the depth of nested repetitions, not their number per level.
// Not thread-safe: the owning device uses them under its lock.
class TRecurseClass {
public:
    // A chain of Depth counters (one when Depth is below 2), each with
    // Count 0 and Max 3.
    explicit TRecurseClass(int Depth = 1);
    virtual ~TRecurseClass();
    TRecurseClass(const TRecurseClass&) = delete;
    TRecurseClass& operator=(const TRecurseClass&) = delete;

    std::int32_t Count = 0;
    std::int32_t Max = 3;
    std::unique_ptr<TRecurseClass> Next;

    // Count := Count + 1 (also when the result is false), then CanEnter.
    virtual bool Enter();
    // Count := Count - 1, never below 0.
    virtual void Leave();
    // Count <= Max.
    virtual bool CanEnter() const;

    // The counter at position Index of the chain (0: this one); none past
    // the end or for a negative index.
    TRecurseClass* GetItem(int Index);
};

}  // namespace orvalis
