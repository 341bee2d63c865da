#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "server/engine/port_list.h"

namespace orvalis {

// The program's three port lists, created and freed by the engine's start
// and exit in their order (tests create their own):
//   - ExternalPorts: where communicators connect;
//   - UnknownObjectsPortList: the ports handed to unknown objects;
//   - FreePorts: ports still free for objects, from DefaultFreePorts less the
//     two lists above and the ports that objects hold.
// nullptr while a list does not exist. Every read and change of a list takes
// PortListLock, which comes after the registry lock; no other lock is taken
// while it is held.
extern TIntList* ExternalPorts;
extern TIntList* UnknownObjectsPortList;
extern TIntList* FreePorts;

// How many objects hold each port, so that a port two objects were given
// goes back to FreePorts only when the last of them lets it go. It belongs
// to FreePorts: made, refilled (a project load) and freed with it, under
// PortListLock.
class TPortHolds {
public:
    void Take(std::int32_t Port);
    // True when no object holds Port any more (also when none was counted).
    bool Release(std::int32_t Port);
    int Count(std::int32_t Port) const;
    void Clear() { counts_.clear(); }

private:
    std::unordered_map<std::int32_t, int> counts_;
};
extern TPortHolds* PortHolds;

// The lock of the three lists. Lives for the whole program.
std::mutex& PortListLock();

}  // namespace orvalis
