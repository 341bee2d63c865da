#pragma once

namespace orvalis {

// The engine's program-wide objects, created when the program starts (main
// thread, before any window) in this order:
//   1. ServiceThreads (exists from its first use and outlives every service)
//   2. ExternalPorts and UnknownObjectsPortList, empty; FreePorts from
//      DefaultFreePorts
//   3. ObjectRegistry, owning, empty
//   4. ServerController: its thread idles stopped, its supervisor timer runs
//      with interval 100 ms and no handler
//   5. ModemList, then ContextList with the contexts' ticker
// The serial device registry and the project file object are created by
// their own units between 1 and 2.
//
// They are freed when the program ends (main thread, after the main window
// has closed, told every service to end and released its tree and modem
// rows), each release shielded so that a failure does not stop the next:
// first the server controller's thread is ended (a running server passes
// through its stopping: every connection closes and every context is
// destroyed), then ContextList, ModemList, ServerController, ObjectRegistry
// (with the objects left in it), FreePorts, ExternalPorts and
// UnknownObjectsPortList.
void CreateEngineObjects();
void FreeEngineObjects();

}  // namespace orvalis
