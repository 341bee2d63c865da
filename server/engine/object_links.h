#pragma once

#include <cstdint>

#include "server/engine/link_interfaces.h"

namespace orvalis {

// The image the console shows for an object's links.
enum TLinkImage : std::uint8_t {
    liNone = 1,
    liExternal = 2,
    liInternal = 3,
    liBoth = 4,
};

// The view of the console's object table.
enum TViewFilter : std::uint8_t {
    vfSelected = 0,
    vfAll = 1,
    vfInternal = 2,
    vfExternal = 3,
    vfAny = 4,
    vfBoth = 5,
};

// The links of one object: the connection of its client on its internal
// port, the identified communicator connection on an external port, the
// modem device of a data call, and one waiting (pending) connection per TCP
// side. Setting a side is where a newer connection replaces an older one;
// releasing is where the waiting one takes the place of one that has gone.
//
// A pending slot is filled only while the current slot of its side is; a
// connection stands in at most one slot of at most one object. The links
// own nothing they point at.
//
// Every field is read and written, and every method runs, with the registry
// lock (RegistryLock, object_registry.h) held; the methods take it
// themselves. The modem controller sets and clears Modem directly, the
// server's stop clears it.
class TInfoConnection {
public:
    explicit TInfoConnection(TTreeNodeData* Owner) noexcept : Owner(Owner) {}
    TInfoConnection(const TInfoConnection&) = delete;
    TInfoConnection& operator=(const TInfoConnection&) = delete;

    TLinkContext* Internal = nullptr;
    TLinkContext* PendingInternal = nullptr;
    TLinkContext* External = nullptr;
    TCustomModBusDevice* Modem = nullptr;
    TLinkContext* PendingExternal = nullptr;
    TTreeNodeData* const Owner;

    // Every link none, no connection touched.
    void Clear() noexcept;

    // Attaches Connection to a side. When the side has a connection already,
    // Connection waits in the pending slot and the older one takes
    // cxClientClosed, as does a connection that waited there before;
    // otherwise Connection becomes the current link. Either
    // way Connection takes cxLinked. A connection accepted before one that
    // this side has linked already (AcceptOrder) comes too late: it takes
    // cxClientClosed and is not linked, so no byte of an older session
    // follows a newer one's. A state change that fails is raised after
    // both changes were tried and the fields are set.
    void SetInternal(TLinkContext* Connection);
    void SetExternal(TLinkContext* Connection);

    // Detaches a connection that goes away. The current link hands over to
    // the pending one, which takes cxLinked (normally it is linked already,
    // and nothing is sent or written); a pending link only leaves its slot;
    // a connection in neither slot changes nothing.
    void ReleaseInternal(TLinkContext* Connection);
    void ReleaseExternal(TLinkContext* Connection);

    // The external side counts with a modem link too; a link counts as
    // present whether or not its connection is still open.
    TLinkImage LinkImage() const;
    bool InView(TViewFilter Filter) const;
    // InView for a caller that holds the registry lock (a walk over many
    // objects).
    bool InViewLocked(TViewFilter Filter) const;

private:
    // The newest accept order ever linked on each side.
    std::uint64_t newest_internal_ = 0;
    std::uint64_t newest_external_ = 0;

    static void Attach(TLinkContext*& Current, TLinkContext*& Pending, std::uint64_t& Newest,
                       TLinkContext* Connection);
    static void Release(TLinkContext*& Current, TLinkContext*& Pending,
                        TLinkContext* Connection);
};

}  // namespace orvalis
