/*
 * Builds the engine's global objects in dependency order and takes them down again at the end.
 * Teardown first ends the controller's thread while the lists and the registry still exist, then
 * frees the users of the registry before the registry itself, and the port lists last.
 */
#include "server/engine/engine_objects.h"

#include <mutex>

#include "server/engine/context_info.h"
#include "server/engine/context_ticker.h"
#include "server/engine/object_registry.h"
#include "server/engine/program_port_lists.h"
#include "server/engine/server_controller.h"
#include "server/engine/thread_service.h"

namespace orvalis {

namespace {

template <class F>
void Shielded(F&& release) {
    // An exception skips only the rest of its own block; the next block still runs.
    try {
        release();
    } catch (...) {
        // A failure while freeing one object must not keep the others alive.
    }
}

}  // namespace

void CreateEngineObjects() {
    ServiceThreads();
    {
        std::lock_guard<std::mutex> ports(PortListLock());
        ExternalPorts = new TIntList();
        UnknownObjectsPortList = new TIntList();
        FreePorts = new TIntList(TIntList::DefaultFree());
        PortHolds = new TPortHolds();
    }
    ObjectRegistry = new TTreeNodeDataList(true);
    // Ownership passes to the raw global pointer, which FreeEngineObjects deletes.
    ServerController = CreateService<TServerController>().release();
    ModemList = new TModemList();
    ContextTicker = new TContextTicker();
    ContextList = new TContextList();
}

void FreeEngineObjects() {
    Shielded([] {
        // Only this block needs the null test, because it calls methods; the later ones just
        // delete, which accepts null.
        if (ServerController == nullptr) return;
        ServerController->Terminate();
        ServerController->WaitFor();
    });
    Shielded([] {
        delete ContextList;
        ContextList = nullptr;
        delete ContextTicker;
        ContextTicker = nullptr;
    });
    Shielded([] {
        delete ModemList;
        ModemList = nullptr;
    });
    Shielded([] {
        delete ServerController;
        ServerController = nullptr;
    });
    Shielded([] {
        // The registry's release of its objects finds no context or modem.
        TTreeNodeDataList* registry = ObjectRegistry;
        // The global is cleared only after the destructor returns, so code reached from it still
        // finds the registry through ObjectRegistry.
        delete registry;
        ObjectRegistry = nullptr;
    });
    Shielded([] {
        std::lock_guard<std::mutex> ports(PortListLock());
        delete FreePorts;
        FreePorts = nullptr;
        delete PortHolds;
        PortHolds = nullptr;
    });
    Shielded([] {
        std::lock_guard<std::mutex> ports(PortListLock());
        delete ExternalPorts;
        ExternalPorts = nullptr;
    });
    Shielded([] {
        std::lock_guard<std::mutex> ports(PortListLock());
        delete UnknownObjectsPortList;
        UnknownObjectsPortList = nullptr;
    });
}

}  // namespace orvalis
