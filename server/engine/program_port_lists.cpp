#include "server/engine/program_port_lists.h"

namespace orvalis {

TIntList* ExternalPorts = nullptr;
TIntList* UnknownObjectsPortList = nullptr;
TIntList* FreePorts = nullptr;

std::mutex& PortListLock() {
    // Never destroyed: threads that end during exit may still take it.
    static auto* lock = new std::mutex;
    return *lock;
}

}  // namespace orvalis
