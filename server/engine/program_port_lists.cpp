/*
 * Keeps the program-wide port lists and counts the holds on each port.
 */
#include "server/engine/program_port_lists.h"

namespace orvalis {

TIntList* ExternalPorts = nullptr;
TIntList* UnknownObjectsPortList = nullptr;
TIntList* FreePorts = nullptr;
TPortHolds* PortHolds = nullptr;

void TPortHolds::Take(std::int32_t Port) {
    // Zero and negative ports are ignored.
    if (Port > 0) ++counts_[Port];
}

bool TPortHolds::Release(std::int32_t Port) {
    const auto it = counts_.find(Port);
    // A port without holds counts as released. After two Takes, the first Release gives false and
    // the second true.
    if (it == counts_.end()) return true;
    if (--it->second > 0) return false;
    counts_.erase(it);
    return true;
}

int TPortHolds::Count(std::int32_t Port) const {
    const auto it = counts_.find(Port);
    return it == counts_.end() ? 0 : it->second;
}

std::mutex& PortListLock() {
    // Never destroyed: threads that end during exit may still take it.
    static auto* lock = new std::mutex;
    return *lock;
}

}  // namespace orvalis
