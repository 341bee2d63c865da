#include "server/engine/object_links.h"

#include <exception>

#include "server/engine/object_registry.h"

namespace orvalis {

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
}

void TInfoConnection::Clear() noexcept {
    Guard guard(RegistryLock());
    Internal = nullptr;
    PendingInternal = nullptr;
    External = nullptr;
    Modem = nullptr;
    PendingExternal = nullptr;
}

void TInfoConnection::Attach(TLinkContext*& Current, TLinkContext*& Pending, std::uint64_t& Newest,
                             TLinkContext* Connection) {
    if (Connection == nullptr) return;
    std::exception_ptr failure;
    const std::uint64_t order = Connection->AcceptOrder();
    if (Connection == Current || Connection == Pending) {
        // Already a link of this side: replacing it by itself would close it.
        return;
    }
    if (order != 0 && order < Newest) {
        // Its thread came late: a connection accepted after it has had this
        // side already (and may have gone since). Closed as one replaced.
        Connection->SetState(cxClientClosed);
        return;
    }
    if (order != 0) Newest = order;
    if (Current != nullptr) {
        TLinkContext* older = Current;
        // A connection pushed out of the pending slot would stay open with
        // nobody referring to it: it is closed like the one it waited for.
        TLinkContext* displaced = Pending;
        Pending = Connection;
        for (TLinkContext* closing : {displaced, older}) {
            if (closing == nullptr) continue;
            try {
                closing->SetState(cxClientClosed);
            } catch (...) {
                // The newer connection is linked all the same; the failure is
                // passed on afterwards.
                if (!failure) failure = std::current_exception();
            }
        }
    } else {
        Current = Connection;
        Pending = nullptr;
    }
    try {
        Connection->SetState(cxLinked);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

void TInfoConnection::Release(TLinkContext*& Current, TLinkContext*& Pending,
                              TLinkContext* Connection) {
    if (Connection == nullptr) return;
    if (Connection == Current) {
        Current = Pending;
        Pending = nullptr;
        if (Current != nullptr) Current->SetState(cxLinked);
    } else if (Connection == Pending) {
        Pending = nullptr;
    }
}

void TInfoConnection::SetInternal(TLinkContext* Connection) {
    Guard guard(RegistryLock());
    Attach(Internal, PendingInternal, newest_internal_, Connection);
}

void TInfoConnection::SetExternal(TLinkContext* Connection) {
    Guard guard(RegistryLock());
    Attach(External, PendingExternal, newest_external_, Connection);
}

void TInfoConnection::ReleaseInternal(TLinkContext* Connection) {
    Guard guard(RegistryLock());
    Release(Internal, PendingInternal, Connection);
}

void TInfoConnection::ReleaseExternal(TLinkContext* Connection) {
    Guard guard(RegistryLock());
    Release(External, PendingExternal, Connection);
}

TLinkImage TInfoConnection::LinkImage() const {
    Guard guard(RegistryLock());
    const bool external = External != nullptr || Modem != nullptr;
    const bool internal = Internal != nullptr;
    if (external && internal) return liBoth;
    if (internal) return liInternal;
    if (external) return liExternal;
    return liNone;
}

bool TInfoConnection::InView(TViewFilter Filter) const {
    Guard guard(RegistryLock());
    return InViewLocked(Filter);
}

bool TInfoConnection::InViewLocked(TViewFilter Filter) const {
    const bool external = External != nullptr || Modem != nullptr;
    const bool internal = Internal != nullptr;
    switch (Filter) {
        case vfSelected:
        case vfAll: return true;
        case vfInternal: return internal;
        case vfExternal: return external;
        case vfAny: return internal || external;
        case vfBoth: return internal && external;
    }
    return false;
}

}  // namespace orvalis
