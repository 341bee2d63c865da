#pragma once

#include <mutex>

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

// The lock of the three lists. Lives for the whole program.
std::mutex& PortListLock();

}  // namespace orvalis
